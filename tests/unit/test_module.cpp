// module/ on the host: line framing, commands and replies, the TEA5767 register map,
// PLL word <-> frequency, and the dispatcher over a tuner that records its transfers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module/protocol.h"
#include "module/tea5767.h"
#include "tuner/tuner.h"

using namespace radiomod;

namespace {

// A tuner that keeps every transfer and can be told to fail, like a bus without a chip.
struct FakeTuner {
  std::vector<std::vector<std::uint8_t>> writes;
  std::uint8_t status[kTunerBytes] = {0x80, 0, 0xb7, 0xf0, 0};
  int reads = 0;
  bool fail = false;
  std::uint16_t now = 0;  // the clock, set by the test
  TunerKind kind = TunerKind::kTea5767;
};

// Reached through the Tuner's untyped context pointer, which FakeBus sets to the FakeTuner; the
// bytes are copied because the caller's image may change after the call.
bool FakeWrite(void* c, const std::uint8_t* bytes) {
  FakeTuner* t = static_cast<FakeTuner*>(c);
  if (t->fail) return false;
  t->writes.emplace_back(bytes, bytes + kTunerBytes);
  return true;
}

bool FakeRead(void* c, std::uint8_t* bytes) {
  FakeTuner* t = static_cast<FakeTuner*>(c);
  if (t->fail) return false;
  ++t->reads;
  std::memcpy(bytes, t->status, kTunerBytes);
  return true;
}

std::uint16_t FakeNow(void* c) { return static_cast<FakeTuner*>(c)->now; }

TunerKind FakeKind(void* c) {
  return static_cast<FakeTuner*>(c)->fail ? TunerKind::kNone : static_cast<FakeTuner*>(c)->kind;
}

Tuner FakeBus(FakeTuner* t) { return Tuner{t, FakeWrite, FakeRead, FakeNow, FakeKind}; }

// Feeds one line, given without its line feed, and returns the answer. A command with nothing to
// say gives length 0 and so an empty string.
std::string Reply(Dispatcher& d, const std::string& line, Parsed* parsed = nullptr) {
  char out[kReplyCapacity];
  // The length returned by handle_line bounds the string, so the buffer needs no terminating NUL.
  // Both constructor arguments are evaluated before any byte of out is copied.
  return std::string(out, d.handle_line(line.data(), line.size(), out, parsed));
}

}  // namespace

TEST(ModuleLines, CommandsAreMatchedExactlyWithOneCarriageReturnAllowed) {
  struct Case {
    const char* line;
    Command command;
    int reg, value;
  } kCases[] = {
      {"RADIO1=", Command::kWake, 0, 0},        {"RADIO1=\r", Command::kWake, 0, 0},
      {"RATO4=", Command::kAskRead, 4, 0},      {"RATO4=\r", Command::kAskRead, 4, 0},
      {"RATO3=", Command::kAskRead, 3, 0},      {"RATO1=", Command::kAskRead, 1, 0},
      {"RATO2=\r", Command::kAskRead, 2, 0},    {"RATO5=", Command::kAskRead, 5, 0},
      {"RATO0=", Command::kIgnored, 0, 0},      {"RATO6=", Command::kIgnored, 0, 0},
      {"RATO12=", Command::kIgnored, 0, 0},     {"RATO=", Command::kIgnored, 0, 0},
      {"RATOx=", Command::kIgnored, 0, 0},      {"RATO1=\r\r", Command::kIgnored, 0, 0},
      {"DATO1=0", Command::kWrite, 1, 0},       {"DATO5=255", Command::kWrite, 5, 255},
      {"DATO5=255\r", Command::kWrite, 5, 255}, {"DATO3=016", Command::kWrite, 3, 16},
      {"DATO1=", Command::kAskWrite, 1, 0},     {"DATO4=\r", Command::kAskWrite, 4, 0},
      {"DATO5=", Command::kAskWrite, 5, 0},     {"", Command::kIgnored, 0, 0},
      {"\r", Command::kIgnored, 0, 0},          {"RADIO1=\r\r", Command::kIgnored, 0, 0},
      {"RADIO1", Command::kIgnored, 0, 0},      {"radio1=", Command::kIgnored, 0, 0},
      {"RATO4", Command::kIgnored, 0, 0},       {"RATO4= ", Command::kIgnored, 0, 0},
      {"RATO4=:", Command::kIgnored, 0, 0},     {"OK", Command::kIgnored, 0, 0},
      {"DATO0=", Command::kIgnored, 0, 0},      {"DATO0=5", Command::kIgnored, 0, 0},
      {"DATO6=", Command::kIgnored, 0, 0},      {"DATO1=\r\r", Command::kIgnored, 0, 0},
      {"DATO=", Command::kIgnored, 0, 0},       {"DATO1", Command::kIgnored, 0, 0},
      {"DATO6=5", Command::kIgnored, 0, 0},     {"DATO1=256", Command::kIgnored, 0, 0},
      {"DATO1=-1", Command::kIgnored, 0, 0},    {"DATO1=1x", Command::kIgnored, 0, 0},
      {"DATO1= 5", Command::kIgnored, 0, 0},    {"DATO12=5", Command::kIgnored, 0, 0},
      {"DATO1=0000", Command::kIgnored, 0, 0},  {"DATO1=5\r\r", Command::kIgnored, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.line << '"');
    const Parsed p = parse_line(c.line, std::strlen(c.line));
    EXPECT_EQ(p.command, c.command);
    EXPECT_EQ(p.reg, c.reg);
    EXPECT_EQ(p.value, c.value);
  }
}

TEST(ModuleLines, NonPrintingBytesBeforeACommandAreSkippedPrintableTextIsNot) {
  // What a bootloader's UART at 57600 or 115200 leaves of a 9600-baud "\n\n" (NUL and
  // bytes with their low bits 0), a terminal's stray control bytes; then text that only
  // contains a command word, or junk after or inside one.
  struct Case {
    std::string line;
    Command command;
    int value;
  } kCases[] = {
      {std::string("\0RADIO1=", 8), Command::kWake, 0},
      {std::string("\0\0\x80\xe0\xf8RATO4=", 11), Command::kAskRead, 0},
      {"\xfe\xff\x7f\x1b\x03\tRATO3=\r", Command::kAskRead, 0},
      {"\rRADIO1=", Command::kWake, 0},
      {"\xc0"
       "DATO4=16",
       Command::kWrite, 16},
      {std::string("\0", 1), Command::kIgnored, 0},
      {"\x80\r", Command::kIgnored, 0},
      {"XRATO4=", Command::kIgnored, 0},
      {" RATO4=", Command::kIgnored, 0},
      {"\x80XRATO4=", Command::kIgnored, 0},
      {"\x80 DATO1=5", Command::kIgnored, 0},
      {"ok RADIO1=", Command::kIgnored, 0},
      {std::string("RATO4=\0", 7), Command::kIgnored, 0},
      {std::string("RA\0TO4=", 7), Command::kIgnored, 0},
      {"DATO1=\x80"
       "5",
       Command::kIgnored, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.line));
    const Parsed p = parse_line(c.line.data(), c.line.size());
    EXPECT_EQ(p.command, c.command);
    EXPECT_EQ(p.value, c.value);
  }
  // Answered as the command itself, and junk alone answers nothing.
  FakeTuner t;
  Dispatcher d{FakeBus(&t)};
  ASSERT_TRUE(d.boot());
  EXPECT_EQ(Reply(d, std::string("\0\xe0RADIO1=", 9)), "OK\r\n");
  EXPECT_EQ(Reply(d, "\xf0RATO4=\r"), "RATO4=:240\r\n");
  EXPECT_EQ(Reply(d, std::string("\0\x80", 2)), "");
  EXPECT_EQ(t.reads, 1);
}

// Every line an assembler ends and acts on, and "<dropped>" for each it drops.
template <std::size_t Capacity>
std::vector<std::string> Frame(LineAssembler<Capacity>& a, const std::vector<std::string>& chunks) {
  std::vector<std::string> got;
  for (const std::string& chunk : chunks)
    for (char ch : chunk) {
      if (a.push(static_cast<std::uint8_t>(ch)))
        got.emplace_back(a.text, a.length);
      else if (a.dropped)
        got.emplace_back("<dropped>");
    }
  return got;
}

TEST(ModuleLines, CarriageReturnLineFeedAndThePairEachEndOneLineWhateverTheChunks) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } kCases[] = {
      {{"RADIO1=\n"}, {"RADIO1="}},
      {{"RADIO1=\r"}, {"RADIO1="}},
      {{"RADIO1=\r\n"}, {"RADIO1="}},
      // The pair split across two reads is still one end.
      {{"RADIO1=\r", "\nRATO4=\r", "\n"}, {"RADIO1=", "RATO4="}},
      {{"OK\r\n"}, {"OK"}},
      {{"\n"}, {""}},
      {{"\r"}, {""}},
      {{"\n\r"}, {"", ""}},    // LF CR is two ends: the pair is CR first
      {{"\r\r\n"}, {"", ""}},  // CR, then the pair
      {{"\r\n\r\n"}, {"", ""}},
      {{"\n\nRADIO1=\n"}, {"", "", "RADIO1="}},
      {{"RATO4=\rRATO3=\rDATO1=5\r"}, {"RATO4=", "RATO3=", "DATO1=5"}},
      {{"RATO4=\r\nRATO3=\nDATO1=5\r"}, {"RATO4=", "RATO3=", "DATO1=5"}},
      {{"RA", "TO", "4=\n", "RATO3=\nDA"}, {"RATO4=", "RATO3="}},
      // Non-printing bytes ahead of a line are junk and not kept; inside it they stay.
      {{std::string("\0\0\x80\xe0RADIO1=\n", 12)}, {"RADIO1="}},
      {{std::string("D\0T\xff\n", 5)}, {std::string("D\0T\xff", 4)}},
      {{std::string("\0\x80", 2), "\r"}, {""}},
      {{"\t RATO4=\r"}, {" RATO4="}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.chunks));
    LineAssembler<16> a;
    EXPECT_EQ(Frame(a, c.chunks), c.lines);
    // One byte a read gives the same lines.
    std::vector<std::string> bytes;
    for (const std::string& chunk : c.chunks)
      for (char ch : chunk) bytes.emplace_back(1, ch);
    LineAssembler<16> b;
    EXPECT_EQ(Frame(b, bytes), c.lines);
  }
}

TEST(ModuleLines, ALineTooLongIsDroppedWholeAndJunkAheadOfItTakesNoRoom) {
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> lines;
  } kCases[] = {
      {"room for exactly the capacity", std::string(16, 'x') + "\n", {std::string(16, 'x')}},
      {"one byte more", std::string(17, 'x') + "\r\n", {"<dropped>"}},
      {"a command's head with a cut value", "DATO1=177" + std::string(7, ' ') + "99\r", {"<dropped>"}},
      {"a command past its room", std::string(12, ' ') + "DATO1=5\n", {"<dropped>"}},
      {"the next line intact", "RATO4=" + std::string(40, ' ') + "\nDATO1=5\n", {"<dropped>", "DATO1=5"}},
      {"a drop, then the pair's LF in the next line's place",
       std::string(30, 'x') + "\r\nRATO3=\r\n",
       {"<dropped>", "RATO3="}},
      {"junk ahead, any amount of it", std::string(248, '\0') + "DATO1=177\n", {"DATO1=177"}},
      {"junk ahead of a line too long", std::string(300, '\x80') + std::string(20, 'D') + "\n", {"<dropped>"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LineAssembler<16> a;
    EXPECT_EQ(Frame(a, {c.input}), c.lines);
  }
  // The case of the emulator's 256-byte buffer: NULs and a register line, 257 bytes, then
  // the same line cut at the buffer's end after printable text.
  LineAssembler<256> sim;
  EXPECT_EQ(Frame(sim, {std::string(248, '\0') + "DATO1=177\n"}), std::vector<std::string>{"DATO1=177"});
  EXPECT_EQ(Frame(sim, {std::string(248, '.') + "DATO1=177\n"}), std::vector<std::string>{"<dropped>"});
  EXPECT_EQ(Frame(sim, {std::string(247, '.') + "DATO1=177\n"}),
            std::vector<std::string>{std::string(247, '.') + "DATO1=177"});
}

TEST(ModuleReplies, ReplyBytesPutTheValueAtIndexSeven) {
  struct {
    const char* head;
    std::uint8_t value;
    const char* bytes;
  } kCases[] = {
      {kLevelReply, 0, "RATO4=:0\r\n"},      {kLevelReply, 16, "RATO4=:16\r\n"},
      {kStereoReply, 255, "RATO3=:255\r\n"}, {kStereoReply, 7, "RATO3=:7\r\n"},
      {kLevelReply, 240, "RATO4=:240\r\n"},
  };
  for (const auto& c : kCases) {
    char out[kReplyCapacity];
    const std::string reply(out, build_status(c.head, c.value, out));
    EXPECT_EQ(reply, c.bytes);
    // as the panel reads it: the line without its line feed
    EXPECT_EQ(ReplyValue(reply.c_str(), static_cast<int32_t>(reply.size() - 1)), c.value);
  }
  char out[kReplyCapacity];
  EXPECT_EQ(std::string(out, build_ok(out)), "OK\r\n");
  const std::string error(out, build_error(out));
  EXPECT_EQ(error, "ERROR tuner\r\n");
  EXPECT_NE(error.compare(0, 2, "OK"), 0);  // the panel's search must not take it for a module
  EXPECT_NE(error.compare(0, 4, "RATO"), 0);
}

TEST(ModuleRegisters, ThePanelsBitsAreTheMapsBits) {
  EXPECT_EQ(MUTE_BIT, 0x80);
  EXPECT_EQ(STANDBY_DATO4, 80);
  IniDatos();
  EXPECT_EQ(dato3, kW3Hlsi);
  EXPECT_EQ(dato4, kW4Xtal);
  const std::uint8_t image[] = {dato1, dato2, dato3, dato4, dato5};
  EXPECT_TRUE(high_side(image));
  EXPECT_EQ(reference_hz(image), kXtalRefHz);
  EXPECT_FALSE(muted(image) || standby(image) || mono_forced(image));
  const std::uint8_t asleep[] = {static_cast<std::uint8_t>(dato1 | MUTE_BIT), dato2, dato3, STANDBY_DATO4,
                                 dato5};
  EXPECT_TRUE(muted(asleep));
  EXPECT_TRUE(standby(asleep));
  EXPECT_EQ(tuned_hz(asleep), tuned_hz(image));  // neither bit is part of the PLL word

  std::uint8_t w[kTunerBytes] = {kW1Mute | kW1Search, 0, 0, 0, 0};
  set_pll_word(w, 0x3fff);
  EXPECT_EQ(w[0], 0xff);
  EXPECT_EQ(pll_word(w), 0x3fff);
  set_pll_word(w, 12661);
  EXPECT_EQ(w[0], kW1Mute | kW1Search | 49);
  EXPECT_EQ(w[1], 117);

  // The chip's power-on state (muted, stand-by) on the band's low end, as the panel
  // would tune it: 87.5 MHz is PLL bytes 41 and 212.
  std::uint8_t boot[kTunerBytes];
  power_on_image(boot);
  EXPECT_EQ(std::vector<std::uint8_t>(boot, boot + kTunerBytes),
            (std::vector<std::uint8_t>{0x80 | 41, 212, kW3Hlsi, kW4Standby | kW4Xtal, 0}));
}

TEST(ModuleRegisters, PllWordRoundTripsOnBothSidesAndBothReferences) {
  struct Side {
    bool high;
    std::int32_t ref;
  } kSides[] = {{true, kXtalRefHz}, {false, kXtalRefHz}, {true, kClockRefHz}, {false, kClockRefHz}};
  const float kMhz[] = {87.5f, 88.0f, 89.6f, 94.7f, 95.0f, 96.0f, 96.2f, 97.0f, 99.8f, 101.9f, 103.5f, 108.0f};
  for (const Side& s : kSides) {
    for (float mhz : kMhz) {
      SCOPED_TRACE(testing::Message() << mhz << (s.high ? " high " : " low ") << s.ref);
      const auto hz = static_cast<std::int32_t>(static_cast<double>(mhz) * 1e6);
      const std::uint16_t word = hz_to_pll(hz, s.high, s.ref);
      if (s.high && s.ref == kXtalRefHz) {
        EXPECT_EQ(word, PllWord(mhz));  // the panel's word
      }
      // The word is truncated: the tuned frequency lies up to one step below.
      const std::int32_t back = pll_to_hz(word, s.high, s.ref);
      EXPECT_LE(back, hz);
      EXPECT_GT(back, hz - s.ref / 4);
      EXPECT_EQ(hz_to_pll(back, s.high, s.ref), word);
    }
  }
  // Low-side injection puts the same word twice the IF higher.
  EXPECT_EQ(pll_to_hz(12661, false, kXtalRefHz) - pll_to_hz(12661, true, kXtalRefHz), 2 * kIfHz);
  const std::uint8_t clock13[] = {49, 117, kW3Hlsi, 0, 0};
  EXPECT_EQ(reference_hz(clock13), kClockRefHz);
}

using Bytes = std::vector<std::uint8_t>;

// One line at a time, each at its time on the tuner's clock; a null line is an idle
// poll of the dispatcher at that time.
struct Step {
  // An absolute clock reading, not a delay after the previous step; a smaller value than the one
  // before means that the clock has wrapped.
  std::uint16_t ms;
  const char* line;
};

// The panel's start-up image (103.5 MHz, awake) and the writes it leaves: its line 1
// moves the high bits off the boot word, so it goes out on the boot word (41, 212) with
// its other bits until line 2 completes 49/117.
const std::vector<Step> kStartUp = {
    {0, "DATO1=49"}, {1, "DATO2=117"}, {2, "DATO3=16"}, {3, "DATO4=16"}, {4, "DATO5=0"}};
const std::vector<Bytes> kStartUpWrites = {{41, 212, 16, 80, 0},
                                           {49, 117, 16, 80, 0},
                                           {49, 117, 16, 80, 0},
                                           {49, 117, 16, 16, 0},
                                           {49, 117, 16, 16, 0}};

TEST(ModuleDispatcher, ARetuneReachesTheChipOnlyAsAWholeWord) {
  struct Case {
    const char* name;
    std::vector<Step> steps;    // after the start-up image
    std::vector<Bytes> writes;  // after the start-up image's writes
  } kCases[] = {
      {"retune pair: held, then the whole word at line 2",
       {{1000, "DATO1=48"}, {1080, "DATO2=178"}},
       {{49, 117, 16, 16, 0}, {48, 178, 16, 16, 0}}},
      {"muted retune: the mute at once on the old word",
       {{1000, "DATO1=176"}, {1080, "DATO2=178"}},
       {{177, 117, 16, 16, 0}, {176, 178, 16, 16, 0}}},
      {"mute on and off: same high bits, at once",
       {{1000, "DATO1=177"}, {1100, "DATO1=49"}},
       {{177, 117, 16, 16, 0}, {49, 117, 16, 16, 0}}},
      {"stand-by: line 1 then byte 4, each at once",
       {{1000, "DATO1=177"}, {1080, "DATO4=80"}},
       {{177, 117, 16, 16, 0}, {177, 117, 16, 80, 0}}},
      {"a lone line 2 completes a word", {{1000, "DATO2=100"}}, {{49, 100, 16, 16, 0}}},
      {"no line 2: written as received at the bound, not before",
       {{1000, "DATO1=48"}, {1249, nullptr}, {1250, nullptr}, {1400, nullptr}},
       {{49, 117, 16, 16, 0}, {48, 117, 16, 16, 0}}},
      {"a repeated line 1 does not extend the wait",
       {{1000, "DATO1=48"}, {1200, "DATO1=48"}, {1250, nullptr}},
       {{49, 117, 16, 16, 0}, {49, 117, 16, 16, 0}, {48, 117, 16, 16, 0}}},
      {"line 1 back to the chip's high bits ends the wait",
       {{1000, "DATO1=48"}, {1010, "DATO1=49"}, {1300, nullptr}},
       {{49, 117, 16, 16, 0}, {49, 117, 16, 16, 0}}},
      {"other bytes meanwhile go out on the chip's word",
       {{1000, "DATO1=48"}, {1010, "DATO3=24"}, {1080, "DATO2=178"}},
       {{49, 117, 16, 16, 0}, {49, 117, 24, 16, 0}, {48, 178, 24, 16, 0}}},
      {"status requests read the chip as it is and write nothing",
       {{1000, "DATO1=48"}, {1010, "RATO4="}, {1020, "RATO3="}, {1080, "DATO2=178"}},
       {{49, 117, 16, 16, 0}, {48, 178, 16, 16, 0}}},
      {"the clock wraps",
       {{65500, "DATO1=48"}, {64, nullptr}, {214, nullptr}},
       {{49, 117, 16, 16, 0}, {48, 117, 16, 16, 0}}},
      {"held in the clock's last millisecond: due 250 ms later, not before",
       {{65535, "DATO1=48"}, {0, nullptr}, {248, nullptr}, {249, nullptr}},
       {{49, 117, 16, 16, 0}, {48, 117, 16, 16, 0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeTuner t;
    Dispatcher d{FakeBus(&t)};
    ASSERT_TRUE(d.boot());
    for (const Step& s : kStartUp) {
      t.now = s.ms;
      EXPECT_EQ(Reply(d, s.line), "");
    }
    std::vector<Bytes> start = {{0x80 | 41, 212, 16, 80, 0}};
    start.insert(start.end(), kStartUpWrites.begin(), kStartUpWrites.end());
    ASSERT_EQ(t.writes, start);
    t.writes.clear();
    for (const Step& s : c.steps) {
      t.now = s.ms;
      if (s.line == nullptr)
        EXPECT_TRUE(d.poll());
      else
        Reply(d, s.line);
    }
    EXPECT_EQ(t.writes, c.writes);
    EXPECT_EQ(d.due_in_ms(), kNothingDue);
  }
}

TEST(ModuleDispatcher, APendingWordTellsWhenItIsDue) {
  FakeTuner t;
  Dispatcher d{FakeBus(&t)};
  d.boot();
  EXPECT_EQ(d.due_in_ms(), kNothingDue);
  t.now = 500;
  // The boot word's high bits are 41, so 49 differs and starts a wait; sending 41 would leave
  // nothing pending.
  Reply(d, "DATO1=49");
  EXPECT_EQ(d.due_in_ms(), kPendingBoundMs);
  t.now = 600;
  EXPECT_EQ(d.due_in_ms(), kPendingBoundMs - 100);
  t.now = static_cast<std::uint16_t>(500 + kPendingBoundMs);
  // Asking for the time does not itself send the word, so the remaining time can be followed from
  // 250 through 150 to 0 with no poll in between.
  EXPECT_EQ(d.due_in_ms(), 0);
  // The bound is longer than the panel's line pause with room for jitter.
  EXPECT_GE(kPendingBoundMs, 2 * 80);
}

TEST(ModuleDispatcher, RequestsReadTheTunerAndJunkTransfersNothing) {
  FakeTuner t;
  Dispatcher d{FakeBus(&t)};
  ASSERT_TRUE(d.boot());
  ASSERT_EQ(t.writes.size(), 1u);
  EXPECT_EQ(Reply(d, "RADIO1="), "OK\r\n");
  EXPECT_EQ(Reply(d, "DATO2=117\r"), "");
  ASSERT_EQ(t.writes.size(), 2u);
  EXPECT_EQ(t.writes[1], (Bytes{0x80 | 41, 117, 0x10, 0x50, 0}));

  EXPECT_EQ(Reply(d, "RATO4="), "RATO4=:240\r\n");
  EXPECT_EQ(Reply(d, "RATO3="), "RATO3=:183\r\n");
  EXPECT_EQ(t.reads, 2);

  // Every read byte by its number, each from a read of its own.
  const std::uint8_t read[kTunerBytes] = {0xa9, 0xd4, 0x37, 0x70, 0x05};
  // Five different values, so an answer taken from the wrong register would show.
  std::memcpy(t.status, read, kTunerBytes);
  for (std::uint8_t n = 1; n <= kTunerBytes; ++n) {
    char want[kReplyCapacity];
    std::snprintf(want, sizeof want, "RATO%u=:%u\r\n", n, read[n - 1]);
    EXPECT_EQ(Reply(d, "RATO" + std::to_string(n) + "="), want);
  }
  // Two reads from the earlier requests and five from the loop: a reply is not served from a
  // previous read.
  EXPECT_EQ(t.reads, 7);

  // Unknown lines cause no transfer at all.
  for (const char* junk : {"", "DATO9=1", "RATO4=x", "hello", "DATO1=300", "RATO6=", "RATO0="}) Reply(d, junk);
  EXPECT_EQ(t.writes.size(), 2u);
  EXPECT_EQ(t.reads, 7);
}

TEST(ModuleReplies, ReadRepliesAreThePanelsForFourAndThreeAndParseBackStrictly) {
  for (unsigned v = 0; v <= 255; ++v) {
    char a[kReplyCapacity], b[kReplyCapacity];
    const auto value = static_cast<std::uint8_t>(v);
    EXPECT_EQ(std::string(a, build_read_reply(4, value, a)),
              std::string(b, build_status(kLevelReply, value, b)));
    EXPECT_EQ(std::string(a, build_read_reply(3, value, a)),
              std::string(b, build_status(kStereoReply, value, b)));
    for (std::uint8_t n = 1; n <= kTunerBytes; ++n) {
      const std::size_t len = build_read_reply(n, value, a);
      ASSERT_LE(len, kReplyCapacity);
      std::uint8_t got_n = 0, got_v = 0;
      // As a host reads it: without the line feed.
      ASSERT_TRUE(parse_read_reply(a, len - 1, &got_n, &got_v)) << std::string(a, len);
      EXPECT_EQ(got_n, n);
      EXPECT_EQ(got_v, value);
      EXPECT_EQ(ReplyValue(a, static_cast<int32_t>(len - 1)), value);
    }
  }
  for (const char* bad :
       {"RATO4=:", "RATO4=:256", "RATO4=:012", "RATO4=: 12", "RATO4=:12x", "RATO4=12", "RATO6=:1", "RATO0=:1",
        "rato4=:1", "RATO4:=1", "RATO4=:1\r\r", "RATO4=:-1", "OK", "ERROR tuner", "RATO4=:1234"}) {
    std::uint8_t n = 0, v = 0;
    EXPECT_FALSE(parse_read_reply(bad, std::strlen(bad), &n, &v)) << bad;
  }
  EXPECT_TRUE(is_error_reply("ERROR tuner\r", 12));
  EXPECT_TRUE(is_error_reply("ERROR tuner", 11));
  for (const char* bad : {"ERROR tune", "ERROR tuner!", "ERROR", "error tuner\r", "ERROR tuner\r\r"})
    EXPECT_FALSE(is_error_reply(bad, std::strlen(bad))) << bad;
}

TEST(ModuleDispatcher, AFailedTransferGivesTheErrorLineAndTheNextCommandStillWorks) {
  FakeTuner t;
  Dispatcher d{FakeBus(&t)};
  t.fail = true;
  EXPECT_FALSE(d.boot());
  for (const char* line : {"DATO1=41", "RATO4=", "RATO3="})
    EXPECT_EQ(Reply(d, line), "ERROR tuner\r\n") << line;
  EXPECT_EQ(Reply(d, "RADIO1="), "OK\r\n");  // the wake-up needs no tuner
  t.fail = false;
  EXPECT_EQ(Reply(d, "DATO4=16"), "");
  // The image kept the byte whose write failed: it goes out with the next one.
  ASSERT_EQ(t.writes.size(), 1u);
  EXPECT_EQ(t.writes[0], (Bytes{41, 212, 0x10, 0x10, 0}));
  EXPECT_EQ(Reply(d, "RATO4="), "RATO4=:240\r\n");
}

TEST(ModuleDispatcher, TheTunerQuestionNamesTheChipAndAnRdaOffTheGridReadsAsSo) {
  FakeTuner t;
  Dispatcher d{FakeBus(&t)};
  d.boot();
  Parsed p;
  EXPECT_EQ(Reply(d, "TUNER=", &p), "TUNER=:tea5767\r\n");
  EXPECT_EQ(p.command, Command::kAskTuner);
  EXPECT_EQ(Reply(d, "TUNER=\r"), "TUNER=:tea5767\r\n");
  for (const char* junk : {"TUNER", "TUNER=x", "tuner=", "TUNER=\r\r", "XTUNER="}) {
    EXPECT_EQ(Reply(d, junk, &p), "") << junk;
    EXPECT_EQ(p.command, Command::kIgnored) << junk;
  }
  const std::size_t writes = t.writes.size();
  t.kind = TunerKind::kRda5807m;
  // The boot word, 87.5 MHz, is on the grid; 99.85 MHz (word 12216) is not, 99.8 (12210) is.
  EXPECT_EQ(Reply(d, "TUNER="), "TUNER=:rda5807m\r\n");
  Reply(d, "DATO1=47");
  Reply(d, "DATO2=184");
  EXPECT_EQ(Reply(d, "TUNER="), "TUNER=:rda5807m off-grid\r\n");
  Reply(d, "DATO2=178");
  EXPECT_EQ(Reply(d, "TUNER="), "TUNER=:rda5807m\r\n");
  EXPECT_EQ(t.writes.size(), writes + 3) << "the question writes nothing";
  t.fail = true;
  EXPECT_EQ(Reply(d, "TUNER="), "ERROR tuner\r\n");
}

TEST(ModuleDispatcher, TheWriteQuestionAnswersEachByteAsTheLinesSetItWithNoTransfer) {
  FakeTuner t;
  Dispatcher d{FakeBus(&t)};
  d.boot();
  Parsed p;
  // The boot's image: muted (byte 1 bit 7) and in stand-by (byte 4 0x50) on 87.5 MHz.
  EXPECT_EQ(Reply(d, "DATO1=", &p), "DATO1=:169\r\n");
  EXPECT_EQ(p.command, Command::kAskWrite);
  EXPECT_EQ(Reply(d, "DATO4=\r"), "DATO4=:80\r\n");
  Reply(d, "DATO4=16");
  Reply(d, "DATO1=47");  // a retune's line 1, held for its line 2: the image has it already
  const std::size_t writes = t.writes.size();
  const int reads = t.reads;
  const std::uint8_t want[kTunerBytes] = {47, 212, 0x10, 0x10, 0};
  for (std::uint8_t n = 1; n <= kTunerBytes; ++n) {
    char line[8], reply[kReplyCapacity];
    std::snprintf(line, sizeof line, "DATO%u=", n);
    std::snprintf(reply, sizeof reply, "DATO%u=:%u\r\n", n, want[n - 1]);
    EXPECT_EQ(Reply(d, line), reply);
  }
  EXPECT_EQ(t.writes.size(), writes);
  EXPECT_EQ(t.reads, reads);
  // The module's own bytes: they need no tuner.
  t.fail = true;
  EXPECT_EQ(Reply(d, "DATO1="), "DATO1=:47\r\n");
}

TEST(ModuleReplies, WriteRepliesParseBackStrictlyAndNotAsReadReplies) {
  for (unsigned v = 0; v <= 255; v += 17) {
    for (std::uint8_t n = 1; n <= kTunerBytes; ++n) {
      char a[kReplyCapacity];
      const std::size_t len = build_write_reply(n, static_cast<std::uint8_t>(v), a);
      ASSERT_LE(len, kReplyCapacity);
      std::uint8_t got_n = 0, got_v = 0;
      ASSERT_TRUE(parse_write_reply(a, len - 1, &got_n, &got_v)) << std::string(a, len);
      EXPECT_EQ(got_n, n);
      EXPECT_EQ(got_v, v);
      EXPECT_FALSE(parse_read_reply(a, len - 1, &got_n, &got_v)) << std::string(a, len);
    }
  }
  for (const char* bad :
       {"DATO1=:", "DATO1=:256", "DATO1=:012", "DATO1=12", "DATO6=:1", "RATO1=:1", "dato1=:1"}) {
    std::uint8_t n = 0, v = 0;
    EXPECT_FALSE(parse_write_reply(bad, std::strlen(bad), &n, &v)) << bad;
  }
}

TEST(ModuleReplies, TunerRepliesFitAndParseBackStrictly) {
  struct Case {
    TunerKind kind;
    bool off_grid;
    const char* text;
  } kCases[] = {
      {TunerKind::kTea5767, false, "TUNER=:tea5767\r\n"},
      {TunerKind::kRda5807m, false, "TUNER=:rda5807m\r\n"},
      {TunerKind::kRda5807m, true, "TUNER=:rda5807m off-grid\r\n"},
  };
  for (const Case& c : kCases) {
    char out[kReplyCapacity];
    const std::size_t n = build_tuner_reply(c.kind, c.off_grid, out);
    ASSERT_LE(n, kReplyCapacity);
    EXPECT_EQ(std::string(out, n), c.text);
    TunerKind kind = TunerKind::kNone;
    bool off_grid = !c.off_grid;
    EXPECT_TRUE(parse_tuner_reply(out, n - 1, &kind, &off_grid)) << c.text;  // CR kept, LF gone
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(off_grid, c.off_grid);
  }
  TunerKind kind;
  bool off_grid;
  for (const char* bad :
       {"TUNER=:", "TUNER=:tea5767x", "TUNER=:tea576", "TUNER=tea5767", "tuner=:tea5767",
        "TUNER=:tea5767 off-grid", "TUNER=:rda5807m off", "TUNER=:rda5807m\r\r", "RATO4=:240"})
    EXPECT_FALSE(parse_tuner_reply(bad, std::strlen(bad), &kind, &off_grid)) << bad;
}
