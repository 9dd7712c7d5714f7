// Text another program chose (a process's name) shown on a terminal or in a line of fields,
// by the panel, tolvenar-ctl and flash-firmware.sh alike: printable ASCII stays as it is;
// every other byte (control bytes, the space, DEL, bytes of 0x80 and above) and the
// backslash are written \xNN with two lower-case hex digits. So such text can neither move
// the cursor, set a window title or start a new line, nor add a field of its own to the
// line it stands in, nor pass for another name's escape: it is one word with no space in it.
#pragma once

#include <stddef.h>

// Writes the escaped form of length bytes of text into out (size bytes, always
// NUL-terminated when size > 0, cut at a whole escape when too small); returns the length
// the whole escaped form has, as snprintf does. At most 4 * length + 1 bytes are needed.
size_t ShownText(const char* text, size_t length, char* out, size_t size);
