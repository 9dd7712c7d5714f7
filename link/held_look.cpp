#include "link/held_look.h"

#include <stdio.h>
#include <string.h>

namespace look {

Result Settle(Pass first, const Pass* second, bool exclusive) {
  Pass seen = first;
  if (first.verdict == Verdict::HELD) {
    if (second == nullptr || second->verdict != Verdict::FREE) {
      // Named as the later pass saw it, when it saw it by name.
      const Who& who = second != nullptr && second->holder.pid != 0 ? second->holder : first.holder;
      return {Verdict::HELD, Cause::NONE, who};
    }
    seen = *second;
  }
  // The flag outlives a holder that ended without clearing it, so it counts only where
  // some holder could have been hidden.
  if (seen.verdict == Verdict::FREE && seen.hidden && exclusive) return {Verdict::HELD, Cause::NONE, {}};
  return {seen.verdict, seen.cause, {}};
}

void Printable(const char* name, char* out, size_t size) {
  if (size == 0) return;
  size_t used = 0;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c) {
    char one[5];
    const bool plain = *c >= 0x20 && *c < 0x7f && *c != '\\';
    if (plain) {
      one[0] = static_cast<char>(*c);
      one[1] = '\0';
    } else {
      snprintf(one, sizeof one, "\\x%02x", *c);
    }
    const size_t n = strlen(one);
    if (used + n >= size) break;
    memcpy(out + used, one, n);
    used += n;
  }
  out[used] = '\0';
}

}  // namespace look
