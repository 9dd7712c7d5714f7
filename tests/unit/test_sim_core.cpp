// radio-sim's virtual band and text helpers in-process, plus one run of the real emulator binary.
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

#include "module/protocol.h"
#include "sim/band.h"
#include "sim/text.h"
#include "tuner/tuner.h"

using namespace radiosim;
using radiomod::kReplyCapacity;

namespace {

struct Image {
  std::uint8_t write[5];
};

// The panel's image for a frequency: its own PLL word, high-side injection, crystal.
Image PanelImage(float mhz) {
  const std::int32_t pll = PllWord(mhz);
  return Image{{static_cast<std::uint8_t>(pll >> 8), static_cast<std::uint8_t>(pll & 0xff),
                16, 16, 0}};
}

// radio-sim's module: the dispatcher with the virtual band as its tuner.
struct SimModule {
  BandTuner band;
  radiomod::Dispatcher module{band_tuner(&band), {}};
  SimModule() { module.boot(); }
  std::string Reply(const std::string& line) {
    char out[kReplyCapacity];
    return std::string(out, module.handle_line(line.data(), line.size(), out));
  }
};

}  // namespace

TEST(SimBand, PllBytesDecodeToTheFrequencyThePanelMeant) {
  // The worked values and the preset bytes the panel sends.
  struct { std::uint8_t byte1, byte2; float mhz; } kDecode[] = {
      {41, 212, 87.5f},  {51, 155, 108.0f}, {49, 117, 103.5f}, {45, 250, 96.2f},
      {42, 17, 88.0f},   {45, 67, 94.7f},   {48, 178, 101.9f}, {47, 178, 99.8f},
      {42, 212, 89.6f},  {45, 104, 95.0f},  {45, 226, 96.0f},  {46, 92, 97.0f},
  };
  for (const auto& c : kDecode) {
    SCOPED_TRACE(c.mhz);
    const Image panel = PanelImage(c.mhz);
    EXPECT_EQ(panel.write[0], c.byte1);
    EXPECT_EQ(panel.write[1], c.byte2);
    const std::int32_t nominal = static_cast<std::int32_t>(static_cast<double>(c.mhz) * 1e6 + 0.5);
    // The PLL word is truncated, so the tuned frequency lies up to one step (8192 Hz) below.
    EXPECT_LE(radiomod::tuned_hz(panel.write), nominal);
    EXPECT_GT(radiomod::tuned_hz(panel.write), nominal - 8192);
  }
}

TEST(SimModule, StoresRegisterLinesAndAnswersWithTheFirmwaresExactBytes) {
  SimModule m;
  EXPECT_TRUE(radiomod::muted(m.band.write));  // the boot image
  for (const char* line : {"DATO1=49", "DATO2=117", "DATO3=16", "DATO4=16", "DATO5=0"})
    EXPECT_EQ(m.Reply(line), "");
  EXPECT_EQ(std::vector<std::uint8_t>(m.band.write, m.band.write + 5),
            (std::vector<std::uint8_t>{49, 117, 16, 16, 0}));
  EXPECT_EQ(m.Reply("RADIO1="), "OK\r\n");
  EXPECT_EQ(m.Reply("RADIO1=\r"), "OK\r\n");  // typed from a terminal sending CR LF
  EXPECT_EQ(m.Reply("RATO4="), "RATO4=:240\r\n");
  EXPECT_EQ(m.Reply("RATO3="), "RATO3=:183\r\n");  // stereo bit and the IF counter
  EXPECT_EQ(m.Reply("DATO4=80"), "");
  EXPECT_EQ(m.Reply("RATO4="), "RATO4=:0\r\n");
  EXPECT_EQ(m.Reply("RATO3="), "RATO3=:0\r\n");
  EXPECT_EQ(m.Reply("DATO4=300"), "");
  EXPECT_EQ(m.band.write[3], 80);
}

TEST(SimBand, LevelFallsWithDistanceAndStereoNeedsAStrongSignal) {
  struct Case {
    float mhz;
    std::uint8_t byte3, byte4, mute;
    int level;
    bool stereo;
  } kCases[] = {
      {103.5f, 16, 16, 0, 15, true},  {99.8f, 16, 16, 0, 13, true},  {88.0f, 16, 16, 0, 12, true},
      {94.7f, 16, 16, 0, 10, true},   {96.2f, 16, 16, 0, 8, false},  {101.9f, 16, 16, 0, 6, false},
      {103.6f, 16, 16, 0, 8, false},  {103.4f, 16, 16, 0, 7, false}, {103.7f, 16, 16, 0, 1, false},
      {92.0f, 16, 16, 0, 1, false},   {87.5f, 16, 16, 0, 1, false},
      {103.5f, 16, 16, 0x80, 15, true},    // mute leaves the reception alone
      {103.5f, 16 | 8, 16, 0, 15, false},  // mono forced
      {103.5f, 16, 80, 0x80, 0, false},    // stand-by as the panel sends it
      {92.0f, 16, 80, 0, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.mhz << " byte3=" << int(c.byte3) << " byte4=" << int(c.byte4));
    Image r = PanelImage(c.mhz);
    r.write[0] |= c.mute;
    r.write[2] = c.byte3;
    r.write[3] = c.byte4;
    EXPECT_EQ(level_nibble(r.write), c.level);
    EXPECT_EQ(stereo(r.write), c.stereo);
    std::uint8_t read[5];
    read_bytes(r.write, read);
    EXPECT_EQ(read[3] >> 4, c.level);
    EXPECT_EQ((read[2] & 0x80) != 0, c.stereo);
    // Ready and the PLL word in bytes 1 and 2, unless asleep.
    const bool asleep = c.byte4 == 80;
    EXPECT_EQ((read[0] & 0x80) != 0, !asleep);
    EXPECT_EQ(read[0] & 0x3f, r.write[0] & 0x3f);
    EXPECT_EQ(read[1], r.write[1]);
    EXPECT_EQ(read[2] & 0x7f, asleep ? 0 : kIfCount);
  }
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
