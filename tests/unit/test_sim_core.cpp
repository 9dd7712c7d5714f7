// radio-sim's protocol core in-process, plus one run of the real emulator binary.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/core.h"
#include "sim/text.h"

using namespace radiosim;

namespace {

// The panel's conversion, so the emulator is checked against what the panel sends.
int PllOf(double mhz) { return static_cast<int>((mhz * 1000000.0 + 225000.0) * 4.0 / 32768.0); }

// The panel's image at start: 103.5 MHz, high-side injection, 32.768 kHz crystal.
Registers PanelImage(double mhz) {
  const int pll = PllOf(mhz);
  return Registers{{static_cast<std::uint8_t>(pll >> 8), static_cast<std::uint8_t>(pll & 0xff),
                    16, 16, 0}};
}

std::string Reply(Module& m, const std::string& line) {
  char out[kReplyCapacity];
  std::size_t n = m.handle_line(line.data(), line.size(), out);
  return std::string(out, n);
}

void Send(Module& m, const std::string& line) { Reply(m, line); }

struct DecodeCase {
  std::uint8_t byte1, byte2;
  double mhz;  // what the panel meant to tune
};

// The worked values and the preset bytes the panel sends.
const DecodeCase kDecode[] = {
    {41, 212, 87.5},  {51, 155, 108.0}, {49, 117, 103.5}, {45, 250, 96.2},
    {42, 17, 88.0},   {45, 67, 94.7},   {48, 178, 101.9}, {47, 178, 99.8},
    {42, 212, 89.6},  {45, 104, 95.0},  {45, 226, 96.0},  {46, 92, 97.0},
};

}  // namespace

TEST(SimRegisters, PllBytesDecodeToTheFrequencyThePanelMeant) {
  for (const DecodeCase& c : kDecode) {
    SCOPED_TRACE(c.mhz);
    Registers r{{c.byte1, c.byte2, 16, 16, 0}};
    const std::int32_t nominal = static_cast<std::int32_t>(c.mhz * 1e6 + 0.5);
    // The PLL word is truncated, so the tuned frequency lies up to one step (8192 Hz) below.
    EXPECT_LE(tuned_hz(r), nominal);
    EXPECT_GT(tuned_hz(r), nominal - 8192);
    EXPECT_FALSE(muted(r));
  }
  Registers r{{49, 117, 16, 16, 0}};
  EXPECT_EQ(tuned_hz(r), 12661 * 8192 - 225000);
}

TEST(SimRegisters, ControlBitsAreReadWhereTheTunerHasThem) {
  const Registers plain{{49, 117, 16, 16, 0}};
  const Registers mutedr{{177, 117, 16, 16, 0}};
  EXPECT_TRUE(muted(mutedr));
  EXPECT_EQ(tuned_hz(mutedr), tuned_hz(plain));  // the mute bit is not part of the PLL word

  const Registers standbyr{{177, 117, 16, 80, 0}};
  EXPECT_TRUE(standby(standbyr));
  EXPECT_FALSE(standby(plain));
  EXPECT_EQ(tuned_hz(standbyr), tuned_hz(plain));  // stand-by keeps the XTAL bit

  EXPECT_TRUE(mono_forced(Registers{{49, 117, 16 | 8, 16, 0}}));
  EXPECT_FALSE(mono_forced(plain));

  // Low-side injection moves the station by twice the intermediate frequency.
  EXPECT_EQ(tuned_hz(Registers{{49, 117, 0, 16, 0}}) - tuned_hz(plain), 450000);
}

TEST(SimModule, StoresRegisterLinesAndIgnoresEverythingElse) {
  Module m;
  const Registers before = m.regs;
  const char* const ignored[] = {
      "",        "RADIO1",   "RADIO1=\r", "radio1=",   "RATO4",     "RATO4= ",   "rato4=",
      "OK",      "DATO1=",   "DATO0=5",   "DATO6=5",   "DATO1=256", "DATO1=-1",  "DATO1=1x",
      "DATO1=5\r", "DATO1= 5", "DATO12=5", "DATO1=0000",
  };
  for (const char* line : ignored) {
    SCOPED_TRACE(line);
    char out[kReplyCapacity];
    Parsed p;
    EXPECT_EQ(m.handle_line(line, std::strlen(line), out, &p), 0u);
    EXPECT_EQ(p.command, Command::kIgnored);
  }
  EXPECT_EQ(std::memcmp(m.regs.write, before.write, 5), 0);

  EXPECT_EQ(Reply(m, "DATO1=0"), "");
  EXPECT_EQ(Reply(m, "DATO5=255"), "");
  Send(m, "DATO3=016");
  EXPECT_EQ(m.regs.write[0], 0);
  EXPECT_EQ(m.regs.write[2], 16);
  EXPECT_EQ(m.regs.write[4], 255);
}

TEST(SimModule, AnswersWithTheFirmwaresExactBytes) {
  Module m;
  for (const char* line : {"DATO1=49", "DATO2=117", "DATO3=16", "DATO4=16", "DATO5=0"}) Send(m, line);
  EXPECT_EQ(Reply(m, "RADIO1="), "OK\r\n");
  EXPECT_EQ(Reply(m, "RATO4="), "RATO4=:240\r\n");
  EXPECT_EQ(Reply(m, "RATO3="), "RATO3=:183\r\n");  // stereo bit and the IF counter
  Send(m, "DATO4=80");
  EXPECT_EQ(Reply(m, "RATO4="), "RATO4=:0\r\n");
  EXPECT_EQ(Reply(m, "RATO3="), "RATO3=:0\r\n");

  // The value starts at index 7, after the ':' at index 6.
  struct { char which; std::uint8_t value; const char* bytes; } kStatus[] = {
      {'4', 0, "RATO4=:0\r\n"}, {'4', 16, "RATO4=:16\r\n"}, {'3', 255, "RATO3=:255\r\n"},
      {'3', 7, "RATO3=:7\r\n"},
  };
  for (const auto& c : kStatus) {
    char out[kReplyCapacity];
    EXPECT_EQ(std::string(out, build_status(c.which, c.value, out)), c.bytes);
    EXPECT_EQ(out[6], ':');
    EXPECT_EQ(std::atoi(out + 7), c.value);
  }
}

TEST(SimBand, LevelFallsWithDistanceAndStereoNeedsAStrongSignal) {
  struct Case {
    double mhz;
    std::uint8_t byte3, byte4, mute;
    int level;
    bool stereo;
  } kCases[] = {
      {103.5, 16, 16, 0, 15, true},  {99.8, 16, 16, 0, 13, true},  {88.0, 16, 16, 0, 12, true},
      {94.7, 16, 16, 0, 10, true},   {96.2, 16, 16, 0, 8, false},  {101.9, 16, 16, 0, 6, false},
      {103.6, 16, 16, 0, 8, false},  {103.4, 16, 16, 0, 7, false}, {103.7, 16, 16, 0, 1, false},
      {92.0, 16, 16, 0, 1, false},   {87.5, 16, 16, 0, 1, false},
      {103.5, 16, 16, 0x80, 15, true},    // mute leaves the reception alone
      {103.5, 16 | 8, 16, 0, 15, false},  // mono forced
      {103.5, 16, 80, 0x80, 0, false},    // stand-by as the panel sends it
      {92.0, 16, 80, 0, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.mhz << " byte3=" << int(c.byte3) << " byte4=" << int(c.byte4));
    Registers r = PanelImage(c.mhz);
    r.write[0] |= c.mute;
    r.write[2] = c.byte3;
    r.write[3] = c.byte4;
    EXPECT_EQ(level_nibble(r), c.level);
    EXPECT_EQ(stereo(r), c.stereo);
    EXPECT_EQ(read_byte4(r) >> 4, c.level);
    EXPECT_EQ((read_byte3(r) & 0x80) != 0, c.stereo);
  }
}

TEST(SimLines, BytesAreFramedAtLineFeedsWhateverTheChunks) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } kCases[] = {
      {{"RADIO1=\n"}, {"RADIO1="}},
      {{"OK\r\n"}, {"OK\r"}},
      {{"\n"}, {""}},
      {{"\n\nRADIO1=\n"}, {"", "", "RADIO1="}},
      {{"RA", "TO", "4=\n", "RATO3=\nDA"}, {"RATO4=", "RATO3="}},
      {{std::string("D\0T\xff\n", 5)}, {std::string("D\0T\xff", 4)}},
  };
  for (const Case& c : kCases) {
    LineAssembler a;
    std::vector<std::string> got;
    for (const std::string& chunk : c.chunks)
      for (char ch : chunk)
        if (a.push(static_cast<std::uint8_t>(ch))) got.emplace_back(a.text, a.length);
    EXPECT_EQ(got, c.lines);
  }
}

TEST(SimLines, OverlongLineIsCutAndTheNextLineIsIntact) {
  LineAssembler a;
  const std::string input = std::string(kLineCapacity + 50, 'a') + "\nDATO1=5\n";
  std::vector<std::string> got;
  std::vector<bool> cut;
  for (char ch : input)
    if (a.push(static_cast<std::uint8_t>(ch))) {
      got.emplace_back(a.text, a.length);
      cut.push_back(a.truncated);
    }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::string(kLineCapacity, 'a'));
  EXPECT_EQ(got[1], "DATO1=5");
  EXPECT_EQ(cut, (std::vector<bool>{true, false}));
}

TEST(SimText, LogEscapingAndOptionEscapes) {
  struct { std::string bytes; const char* text; } kEscape[] = {
      {"OK\r\n", "OK\\r\\x0a"},
      {"a\\b", "a\\\\b"},
      {std::string("\0\x7f\xff\t", 4), "\\x00\\x7f\\xff\\x09"},
      {"", ""},
  };
  for (const auto& c : kEscape) {
    std::vector<char> out(escaped_capacity(c.bytes.size()));
    escape_bytes(c.bytes.data(), c.bytes.size(), out.data(), out.size());
    EXPECT_STREQ(out.data(), c.text);
  }
  char small[6];
  EXPECT_EQ(escape_bytes("\xff\xff", 2, small, sizeof small), 4u);  // never a cut escape
  EXPECT_STREQ(small, "\\xff");

  char buf[16];
  EXPECT_EQ(unescape_text("OK\\r\\n", buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "OK\r\n");
  EXPECT_EQ(unescape_text("\\x41\\x4\\\\\\0", buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), std::string("A\x04\\\0", 4));
  for (const char* bad : {"\\q", "ab\\", "\\xg"}) EXPECT_EQ(unescape_text(bad, buf, sizeof buf), -1) << bad;
  EXPECT_EQ(unescape_text("abc", buf, 2), -1);
}

namespace {

std::string ReadLineFd(int fd) {
  std::string s;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') s += c;
  return s;
}

// Reads until `want` bytes came or 2 s passed.
std::string ReadSome(int fd, std::size_t want) {
  std::string s;
  while (s.size() < want) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

}  // namespace

TEST(SimBinary, AnswersOnItsPseudoTerminalAndEndsAfterTheClose) {
  char dir[] = "/tmp/radio-sim-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string log = std::string(dir) + "/wire.log";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(RADIO_SIM_BIN, RADIO_SIM_BIN, "--log", log.c_str(), "--exit-on-close", (char*)nullptr);
    _exit(127);
  }
  close(out[1]);
  const std::string slave = ReadLineFd(out[0]);
  close(out[0]);
  ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;

  int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  EXPECT_TRUE(t.c_lflag & ICANON) << "raw mode is the panel's job";
  cfmakeraw(&t);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);

  const std::string lines = "RADIO1=\nDATO1=49\nDATO2=117\nDATO3=16\nDATO4=16\nRATO4=\n";
  ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  const std::string expected = "OK\r\nRATO4=:240\r\n";
  EXPECT_EQ(ReadSome(fd, expected.size()), expected);
  close(fd);

  int status = -1;
  for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
  if (!WIFEXITED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "radio-sim did not end after the close";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ifstream in(log);
  std::vector<std::string> events;
  for (std::string line; std::getline(in, line);) events.push_back(line.substr(line.find(' ') + 1));
  const std::vector<std::string> want = {
      "OPEN", "RX RADIO1=", "TX OK\\r\\x0a", "RX DATO1=49", "RX DATO2=117", "RX DATO3=16",
      "RX DATO4=16", "RX RATO4=", "TX RATO4=:240\\r\\x0a", "CLOSE"};
  EXPECT_EQ(events, want);
  std::remove(log.c_str());
  rmdir(dir);
}
