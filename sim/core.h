// Protocol core of radio-sim: what the module's firmware does with the bytes it
// receives. No OS calls and no heap, so the same code can run on the module's
// microcontroller; the pseudo-terminal, timing and fault modes live in main.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace radiosim {

// Longest line kept; the panel's lines are at most 10 bytes, so anything longer is
// noise and is cut (the rest up to the line feed is dropped).
constexpr std::size_t kLineCapacity = 256;

// Room for any reply the core builds ("RATO4=:255\r\n" is 12 bytes).
constexpr std::size_t kReplyCapacity = 16;

// Gathers received bytes into lines ended by a line feed (byte 10). Every other byte,
// a carriage return included, belongs to the line.
struct LineAssembler {
  char text[kLineCapacity + 1] = {};  // the line, NUL-terminated once complete
  std::size_t length = 0;
  bool truncated = false;  // the current or last line lost bytes past the capacity

  // Takes one byte; true when it was the line feed that completes a line, which is
  // then in text[0..length) (without its line feed) until the next push.
  bool push(std::uint8_t byte);
  void reset();

 private:
  bool complete_ = false;
};

// TEA5767 write bytes, index 0 = byte 1. Bits the emulator looks at:
constexpr std::uint8_t kByte1Mute = 0x80;     // byte 1 bit 7
constexpr std::uint8_t kByte1PllHigh = 0x3f;  // byte 1 bits 5..0: PLL bits 13..8
constexpr std::uint8_t kByte3Hlsi = 0x10;     // byte 3 bit 4: high-side injection
constexpr std::uint8_t kByte3Mono = 0x08;     // byte 3 bit 3: mono forced
constexpr std::uint8_t kByte4Standby = 0x40;  // byte 4 bit 6
constexpr std::uint8_t kByte4Xtal = 0x10;     // byte 4 bit 4: 32.768 kHz crystal

struct Registers {
  std::uint8_t write[5];
};

// What the firmware sets up at boot, before the panel writes anything: muted, PLL word
// 0, the board's 32.768 kHz crystal and high-side injection.
Registers power_on_registers();

std::uint16_t pll_word(const Registers& r);  // 14 bits from bytes 1 and 2
// Tuned frequency in Hz: the PLL word times a quarter of the reference frequency,
// less the 225 kHz intermediate frequency for high-side injection (plus for low-side).
// The reference is 32768 Hz with the XTAL bit, else 50 kHz (13 MHz / 6.5 MHz clocks).
std::int32_t tuned_hz(const Registers& r);
bool muted(const Registers& r);
bool standby(const Registers& r);
bool mono_forced(const Registers& r);

struct Station {
  std::int32_t hz;
  std::uint8_t strength;  // level nibble right on the station
};
constexpr std::size_t kStationCount = 6;
extern const Station kBand[kStationCount];

constexpr std::uint8_t kNoiseLevel = 1;    // level nibble far from every station
constexpr std::uint8_t kStereoLevel = 10;  // weakest level nibble still decoded stereo
constexpr std::uint8_t kIfCount = 0x37;    // IF counter reading of a tuned receiver

// Level nibble 0..15: full strength within 15 kHz of a station, one step less for
// every further 12 kHz, never below the noise level; 0 in stand-by. Mute has no effect.
std::uint8_t level_nibble(const Registers& r);
bool stereo(const Registers& r);
// TEA5767 read byte 4: level in bits 7..4, chip id (0) in bits 3..1.
std::uint8_t read_byte4(const Registers& r);
// TEA5767 read byte 3: stereo in bit 7, IF counter in bits 6..0 (0 in stand-by).
std::uint8_t read_byte3(const Registers& r);

enum class Command {
  kIgnored,    // anything the firmware does not know, empty lines included
  kWake,       // "RADIO1="
  kWrite,      // "DATOn=v", n 1..5, v 0..255 in decimal
  kAskLevel,   // "RATO4="
  kAskStereo,  // "RATO3="
};

struct Parsed {
  Command command = Command::kIgnored;
  std::uint8_t reg = 0;  // 1..5 for kWrite
  std::uint8_t value = 0;
};

// Lines are matched exactly: a trailing carriage return or space makes them unknown.
Parsed parse_line(const char* line, std::size_t length);

struct Module {
  Registers regs = power_on_registers();

  // Acts on one received line (without its line feed) and builds the firmware's answer
  // in reply (kReplyCapacity bytes); returns the answer's length, 0 for none.
  std::size_t handle_line(const char* line, std::size_t length, char* reply,
                          Parsed* parsed = nullptr);
};

// The answers as the firmware sends them: "OK\r\n", "RATO4=:%u\r\n", "RATO3=:%u\r\n".
std::size_t build_ok(char* out);
std::size_t build_status(char which, std::uint8_t value, char* out);

}  // namespace radiosim
