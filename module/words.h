// The line protocol's words, one copy for both sides: the panel sends and recognises
// them (link/, tuner/, app/), the module parses and answers them (protocol.cpp).
// Freestanding C++14 like the rest of module/. On the AVR they stay in flash, so
// module code reads them with word_char(), never straight through the pointer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__AVR__)
#include <avr/pgmspace.h>
#define RADIOMOD_FLASH PROGMEM
#else
#define RADIOMOD_FLASH
#endif

// The line's speed, 8 data bits, no parity, 1 stop bit. A macro as well for avr-libc's
// <util/setbaud.h>, which works out the firmware's divider in the preprocessor.
#define RADIOMOD_BAUD 9600

namespace radiomod {

constexpr uint32_t kBaud = RADIOMOD_BAUD;

// Lines the panel sends, each ended by one line feed; the module also takes a carriage
// return, or CR LF, as a line's end.
constexpr char kWakeLine[] RADIOMOD_FLASH = "RADIO1=\n";      // answered with kOkReply
constexpr char kLevelRequest[] RADIOMOD_FLASH = "RATO4=\n";   // asks for read byte 4
constexpr char kStereoRequest[] RADIOMOD_FLASH = "RATO3=\n";  // asks for read byte 3
// Any read byte: its number (1..5) in place of the digit; RATO4= and RATO3= are two of these.
constexpr char kReadRequest[] RADIOMOD_FLASH = "RATO%d=\n";
// One register write: the byte's number (1..5), then its value (0..255) in decimal.
constexpr char kRegisterLine[] RADIOMOD_FLASH = "DATO%d=%d\n";

// The module's own question, which the panel never sends: which tuner the module found on
// its bus. Answered "TUNER=:" and the chip's name (kTea5767Name, kRda5807mName), with
// kOffGridMark after the name while an RDA5807M sits on the channel nearest to a PLL word
// off its 100 kHz grid; "ERROR tuner" with no tuner found.
constexpr char kTunerRequest[] RADIOMOD_FLASH = "TUNER=\n";
constexpr char kTea5767Name[] RADIOMOD_FLASH = "tea5767";
constexpr char kRda5807mName[] RADIOMOD_FLASH = "rda5807m";
constexpr char kOffGridMark[] RADIOMOD_FLASH = " off-grid";
// The module's other question: a register line without its value asks for write byte n
// (1..5) as the lines have set it, answered "DATOn=:v" in the form of the read bytes'
// replies. Read bytes do not show mute or stand-by; a host that puts them back needs it.
constexpr char kWriteRequest[] RADIOMOD_FLASH = "DATO%d=\n";

// What begins each reply. A status reply carries its request's first five characters,
// two more, and its value in decimal from index kReplyValueAt.
constexpr char kOkReply[] RADIOMOD_FLASH = "OK";
constexpr char kLevelReply[] RADIOMOD_FLASH = "RATO4";
constexpr char kStereoReply[] RADIOMOD_FLASH = "RATO3";
constexpr size_t kReplyHead = sizeof kLevelReply - 1;  // characters a reader compares
constexpr size_t kReplyValueAt = 7;

inline char word_char(const char* word, size_t i) {
#if defined(__AVR__)
  return static_cast<char>(pgm_read_byte(word + i));
#else
  return word[i];
#endif
}

namespace words_check {
constexpr bool begins_with(const char* text, const char* head) {
  for (size_t i = 0; head[i] != '\0'; ++i)
    if (text[i] != head[i]) return false;
  return true;
}
static_assert(begins_with(kLevelRequest, kLevelReply) && begins_with(kStereoRequest, kStereoReply),
              "a status reply begins as its request does");
static_assert(sizeof kStereoReply == sizeof kLevelReply, "both replies are told apart by kReplyHead");
static_assert(kRegisterLine[4] == '%' && kRegisterLine[6] == '=', "the byte's number is one digit at index 4");
static_assert(begins_with(kRegisterLine, "DATO%d=") && begins_with(kWriteRequest, "DATO%d=") &&
                  kWriteRequest[7] == '\n',
              "the write question is a register line without its value");
static_assert(kReadRequest[4] == '%' && kReadRequest[6] == '=' && kReadRequest[7] == '\n' &&
                  begins_with(kLevelRequest, "RATO") && kLevelRequest[4] == '4' && kStereoRequest[4] == '3',
              "a read request is its byte's number at index 4 between the panel's words' text");
}  // namespace words_check

}  // namespace radiomod
