// radio-sim's answers and fault modes in-process: options as on its command line, lines
// received at given times, and every chunk it would write with the time it is due.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/text.h"

using radiosim::Chunk;

namespace {

struct Received {
  // Arrival time handed to on_line. A negative value makes Respond call on_close instead, and line
  // is then ignored.
  std::int64_t ms;
  // A trailing carriage return, as in "RATO3=\r", belongs to the line and is passed on with it.
  std::string line;  // without its line feed
};

// Chunks as due time and log text (escaped as in the wire log), for readable failures.
using Sent = std::vector<std::pair<std::int64_t, std::string>>;

// The result is built from a C string, so it ends at the first NUL in the buffer. That loses
// nothing, because escape_bytes turns a NUL in the input into the four characters \x00.
std::string Escaped(const std::string& bytes) {
  std::vector<char> text(radiosim::escaped_capacity(bytes.size()));
  radiosim::escape_bytes(bytes.data(), bytes.size(), text.data(), text.size());
  return text.data();
}

// Runs the option parser as main would, with a program name first and a null pointer last that
// argc does not count. The tests expect -1 when the options are accepted and 2 when they are
// refused. args is taken by value because parse_options gets writable pointers into these strings.
int Parse(std::vector<std::string> args, radiosim::Options* o) {
  args.insert(args.begin(), "radio-sim");
  std::vector<char*> argv;
  // Pointers are collected only after the insert above, since inserting at the front moves the
  // strings and would leave earlier pointers stale.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return radiosim::parse_options(static_cast<int>(args.size()), argv.data(), o);
}

// A close between two lines: the port was closed and opened again.
const Received kClose = {-1, ""};

// Feeds all lines to one Responder, so what it remembers between lines (the module's registers,
// output held back, the next junk reply) carries through a case. The result keeps the order in
// which chunks were produced and is not sorted by due time: after a close, a chunk due at 1100 can
// follow one due at 2000.
Sent Respond(const std::vector<std::string>& args, const std::vector<Received>& lines) {
  radiosim::Options o;
  EXPECT_EQ(Parse(args, &o), -1);
  radiosim::Responder r(o, 1);
  Sent sent;
  for (const Received& in : lines) {
    if (in.ms < 0) {
      r.on_close();
      continue;
    }
    // A fresh vector for each line, so sent gains just the chunks this line produced.
    std::vector<Chunk> out;
    r.on_line(in.ms, in.line.data(), in.line.size(), &out);
    for (const Chunk& c : out) sent.emplace_back(c.due, Escaped(c.bytes));
  }
  return sent;
}

// One scenario: the options, the lines received and the exact chunks expected. The name also
// becomes the gtest suffix, so it must be unique and hold only letters, digits and underscores.
struct FaultCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<Received> lines;
  Sent sent;
};

// The module boots muted and in stand-by: level 0, no stereo, no IF counter. Woken
// (byte 4), it is on 87.5 MHz: noise level, no stereo, the IF counter.
const char* const kLevel = "RATO4=:0\\r\\x0a";
const char* const kStereo = "RATO3=:0\\r\\x0a";
// 16 is level 1 in the high nibble of the fourth status byte: 1 << 4.
const char* const kAwakeLevel = "RATO4=:16\\r\\x0a";
// 55 is the IF counter alone. With the stereo bit set the same byte would read 128 + 55 = 183.
const char* const kAwakeStereo = "RATO3=:55\\r\\x0a";
const char* const kOk = "OK\\r\\x0a";

// Due times add up from the arrival. With an OK delay of 500 and an answer delay of 100, RADIO1=
// at 1000 is due at 1000 + 100 + 500 = 1600. RATO4= at 1010 would be due at 1110 but waits until
// 1600, so replies never overtake each other. When bytes are split by 20 ms, the four of the OK go
// out from 1000 to 1060, and the next reply starts at 1060 too. The junk case asks for status
// eleven times: ten different replies, then the first again.
const FaultCase kFaultCases[] = {
    {"answers_as_the_firmware",
     {},
     {{1000, "RADIO1="},
      {1001, "RATO4="},
      {1002, "DATO4=16"},
      {1003, "RATO4="},
      {1004, "RATO3=\r"},
      {1005, "RATO5="},
      {1006, ""}},
     {{1000, kOk}, {1001, kLevel}, {1003, kAwakeLevel}, {1004, kAwakeStereo}, {1005, "RATO5=:0\\r\\x0a"}}},
    {"silent_sends_nothing_whatever_else_is_asked",
     {"--silent", "--echo", "--pre-lines", "2", "--overlong", "5"},
     {{1000, "RADIO1="}, {1001, "RATO4="}, {1002, "RATO3="}, {1003, "hello"}},
     {}},
    {"answer_delay_delays_every_answer",
     {"--answer-delay", "300"},
     {{1000, "RADIO1="}, {1010, "RATO4="}, {2000, "RATO3="}},
     {{1300, kOk}, {1310, kLevel}, {2300, kStereo}}},
    {"ok_delay_delays_the_ok_and_holds_back_what_follows",
     {"--ok-delay", "500", "--answer-delay", "100"},
     {{1000, "RADIO1="}, {1010, "RATO4="}, {3000, "RATO3="}},
     {{1600, kOk}, {1600, kLevel}, {3100, kStereo}}},
    {"a_close_forgets_what_was_held_back",
     {"--ok-delay", "1000"},
     {{1000, "RADIO1="}, kClose, {1100, "RATO4="}},
     {{2000, kOk}, {1100, kLevel}}},
    {"ok_reply_replaces_the_ok_only",
     {"--ok-reply", "O\\nK\\x00"},
     {{1000, "RADIO1="}, {1001, "RATO4="}},
     {{1000, "O\\x0aK\\x00"}, {1001, kLevel}}},
    {"pre_lines_come_just_before_the_ok",
     {"--pre-lines", "5"},
     {{1000, "RATO4="}, {1001, "RADIO1="}},
     {{1000, kLevel},
      {1001, "RADIO1=\\r\\x0a"},
      {1001, "READY\\r\\x0a"},
      {1001, "TEA5767 FM module\\r\\x0a"},
      {1001, "\\r\\x0a"},
      {1001, "RADIO1=\\r\\x0a"},
      {1001, kOk}}},
    {"split_ok_sends_the_ok_in_two_halves",
     {"--split-ok", "100"},
     {{1000, "RADIO1="}, {1010, "RATO4="}},
     {{1000, "OK"}, {1100, "\\r\\x0a"}, {1100, kLevel}}},
    {"level_and_stereo_reply_replace_the_status_replies",
     {"--level-reply", "L\\r\\n", "--stereo-reply", "", "--junk"},
     {{1000, "RATO4="}, {1001, "RATO3="}, {1002, "RADIO1="}},
     {{1000, "L\\r\\x0a"}, {1002, kOk}}},
    {"split_bytes_sends_one_byte_per_write",
     {"--split-bytes", "20"},
     {{1000, "RADIO1="}, {1010, "RATO3="}},
     {{1000, "O"},
      {1020, "K"},
      {1040, "\\r"},
      {1060, "\\x0a"},
      {1060, "R"},
      {1080, "A"},
      {1100, "T"},
      {1120, "O"},
      {1140, "3"},
      {1160, "="},
      {1180, ":"},
      {1200, "0"},
      {1220, "\\r"},
      {1240, "\\x0a"}}},
    {"echo_sends_back_every_line_before_its_answer",
     {"--echo"},
     {{1000, "DATO1=49"}, {1001, "RATO4="}, {1002, "whatever\r"}},
     {{1000, "DATO1=49\\x0a"}, {1001, "RATO4=\\x0a"}, {1001, kLevel}, {1002, "whatever\\r\\x0a"}}},
    {"overlong_follows_every_answer",
     {"--overlong", "30"},
     {{1000, "RADIO1="}, {1001, "DATO1=49"}, {1002, "RATO4="}},
     {{1000, kOk},
      {1000, "abcdefghijklmnopqrstuvwxyzabcd\\x0a"},
      {1002, kLevel},
      {1002, "abcdefghijklmnopqrstuvwxyzabcd\\x0a"}}},
    {"overlong_after_the_last_half_and_byte",
     {"--overlong", "2", "--split-ok", "50", "--answer-delay", "10"},
     {{1000, "RADIO1="}},
     {{1010, "OK"}, {1060, "\\r\\x0a"}, {1060, "ab\\x0a"}}},
    {"junk_answers_status_requests_in_turn",
     {"--junk"},
     {{1000, "RATO4="},
      {1001, "RATO3="},
      {1002, "RADIO1="},
      {1003, "RATO4="},
      {1004, "RATO3="},
      {1005, "RATO4="},
      {1006, "RATO3="},
      {1007, "RATO4="},
      {1008, "RATO3="},
      {1009, "RATO4="},
      {1010, "RATO3="},
      {1011, "RATO4="}},
     {{1000, "RATO4\\r\\x0a"},
      {1001, "RATO4=\\r\\x0a"},
      {1002, kOk},
      {1003, "RATO3=-1\\r\\x0a"},
      {1004, "RATO4=99999999999999999999\\r\\x0a"},
      {1005, "RATO4=:300\\r\\x0a"},
      {1006, "RATO3=:abc\\r\\x0a"},
      {1007, "RATO4xx240\\r\\x0a"},
      {1008, "rato3=:255\\r\\x0a"},
      {1009, "RATO3=:-128\\r\\x0a"},
      {1010, "RATO4=: +16 dB\\r\\x0a"},
      {1011, "RATO4\\r\\x0a"}}},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of FaultCase.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Empty on purpose: it only ties the parameter type to the suite, and each case builds its own
// Responder in Respond.
class FaultModes : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultModes, SendWhatTheModeSaysWhenItIsDue) {
  const FaultCase& c = GetParam();
  // Compares whole vectors, so an extra, missing or reordered chunk fails as surely as a wrong
  // time or byte.
  EXPECT_EQ(Respond(c.args, c.lines), c.sent);
}

INSTANTIATE_TEST_SUITE_P(Sim, FaultModes, ::testing::ValuesIn(kFaultCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Ties the option's default to build_ok, so the two cannot drift apart. The length comes from
// build_ok's return value, not from a terminator.
TEST(SimFaults, TheDefaultOkIsTheModulesOwn) {
  char reply[radiomod::kReplyCapacity];
  EXPECT_EQ(radiosim::Options().ok_reply, std::string(reply, radiomod::build_ok(reply)));
}

// --flood and --garbage: output without pause, unless --silent.
TEST(SimFaults, FloodAndGarbageNeverPause) {
  // The last row shows that modes which only alter answers do not make the output continuous.
  struct {
    std::vector<std::string> args;
    bool continuous;
  } kModes[] = {
      {{}, false},
      {{"--flood"}, true},
      {{"--garbage"}, true},
      {{"--flood", "--silent"}, false},
      {{"--garbage", "--silent"}, false},
      {{"--echo", "--junk"}, false},
  };
  for (const auto& m : kModes) {
    radiosim::Options o;
    ASSERT_EQ(Parse(m.args, &o), -1);
    EXPECT_EQ(radiosim::Responder(o, 1).continuous(), m.continuous) << testing::PrintToString(m.args);
  }

  radiosim::Options flood;
  ASSERT_EQ(Parse({"--flood"}, &flood), -1);
  radiosim::Responder f(flood, 1);
  std::string text = f.next_block();
  text += f.next_block();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("flood 0000000 the quick brown fox jumps over the lazy dog\n", 0), 0u);
  EXPECT_NE(text.find("\nflood 0000063 the quick brown fox jumps over the lazy dog\n"), std::string::npos)
      << "numbered on across blocks";
}

// Runs of NUL and 0xFF, and long stretches without a line feed; the same with the same seed.
TEST(SimFaults, GarbageIsRandomButRepeatable) {
  radiosim::Options o;
  ASSERT_EQ(Parse({"--garbage", "--seed", "7"}, &o), -1);
  EXPECT_EQ(o.seed, 7u);
  // Each call builds a new Responder, so the sequence starts afresh and depends on the seed
  // argument. o.seed stays 7 even when 8 is passed.
  auto sample = [&o](std::uint64_t seed) {
    radiosim::Responder r(o, seed);
    std::string s;
    while (s.size() < 65536) s += r.next_block();
    return s;
  };
  const std::string a = sample(7);
  EXPECT_EQ(a, sample(7));
  EXPECT_NE(a, sample(8));
  // The string is built by count because a literal of NULs would convert to an empty string, which
  // find always matches.
  EXPECT_NE(a.find(std::string(8, '\0')), std::string::npos);
  EXPECT_NE(a.find(std::string(8, '\xff')), std::string::npos);
  // run counts the bytes since the last line feed, and longest keeps its peak, including a stretch
  // still open at the end of the sample.
  std::size_t longest = 0, run = 0;
  for (char c : a) {
    run = c == '\n' ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  EXPECT_GT(longest, 1000u) << "a line longer than any receiver keeps";
}

TEST(SimFaults, OptionsAreReadOrRefused) {
  radiosim::Options o;
  ASSERT_EQ(Parse({"--link", "/tmp/x", "--log", "w.log", "--exit-on-close", "--hangup-after", "900", "--flood"},
                  &o),
            -1);
  EXPECT_EQ(o.link, "/tmp/x");
  EXPECT_EQ(o.log, "w.log");
  EXPECT_TRUE(o.exit_on_close);
  EXPECT_EQ(o.hangup_after, 900);
  EXPECT_TRUE(o.flood);

  // In order: a negative number, no number, characters after the number, an unknown escape, an
  // empty number, an unknown option and an argument that is no option.
  const std::vector<std::string> kRefused[] = {
      {"--answer-delay", "-1"},
      {"--split-bytes", "x"},
      {"--overlong", "3z"},
      {"--ok-reply", "\\q"},
      {"--seed", ""},
      {"--no-such"},
      {"stray"},
  };
  for (const auto& args : kRefused) {
    radiosim::Options r;
    // stderr is swapped only around the call, to keep parser messages out of the test output. The
    // status is saved and stderr restored before the check, so a failure report is not lost.
    // Assigning to stderr relies on a C library, such as glibc, where it is a variable.
    std::FILE* saved = stderr;
    stderr = std::fopen("/dev/null", "w");
    const int status = Parse(args, &r);
    std::fclose(stderr);
    stderr = saved;
    EXPECT_EQ(status, 2) << testing::PrintToString(args);
  }
}

}  // namespace
