// The serial driver and the line framing over a pseudo-terminal, the test holding the
// far end: real termios, real time-outs.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <termios.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "link_fixtures.h"

namespace {

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    CloseRs232();
    ContadorI = 0;
    std::memset(Binput, 0, sizeof Binput);
    std::memset(VARI, 0, sizeof VARI);
  }
  void TearDown() override { CloseRs232(); }

  void OpenPort() {
    portName = pty.name();
    StdoutCapture out;
    ASSERT_EQ(IniRs232(), 0);
    ASSERT_EQ(out.Stop(), std::string("YES ") + pty.name() + "\n");
  }

  // Reads lines until ReadPort says the port has nothing more, as one drain.
  std::vector<std::string> DrainLines(int64_t* last_call_ms = nullptr) {
    std::vector<std::string> lines;
    const uint32_t deadline = DrainDeadline();
    for (;;) {
      const uint32_t t0 = LinkTicks();
      int r = ReadPort(deadline);
      if (r != 1) {
        if (last_call_ms) *last_call_ms = LinkTicks() - t0;
        return lines;
      }
      lines.emplace_back(VARI, static_cast<size_t>(receivedLength));
    }
  }

  Pty pty;
};

struct FrameStep {
  std::string send;
  std::vector<std::string> lines;  // what ReadPort hands on, in order, before it returns 0
  int32_t pending;                 // ContadorI afterwards: the partial line kept
};
struct FrameCase {
  const char* name;
  std::vector<FrameStep> steps;
};

const std::string kLong200(200, 'x');

const FrameCase kFrameCases[] = {
    {"ok_with_carriage_return", {{"OK\r\n", {"OK\r"}, 0}}},
    {"lone_line_feed_is_a_line", {{"\n", {"\n"}, 0}}},
    {"empty_line_after_a_line", {{"A\n\n", {"A", "\n"}, 0}}},
    {"nul_kept_inside_a_line",
     {{std::string("RATO4=\0"
                   "240\r\n",
                   12),
       {std::string("RATO4=\0"
                    "240\r",
                    11)},
       0}}},
    {"two_lines", {{"RATO4=:112\r\nRATO3=:128\r\n", {"RATO4=:112\r", "RATO3=:128\r"}, 0}}},
    {"half_then_rest", {{"RATO", {}, 4}, {"4=:96\r\n", {"RATO4=:96\r"}, 0}}},
    {"exactly_111_kept", {{std::string(111, 'a') + "\n", {std::string(111, 'a')}, 0}}},
    {"112th_byte_dropped", {{std::string(111, 'a') + "b\nOK\n", {std::string(111, 'a'), "OK"}, 0}}},
    {"overlong_then_normal", {{kLong200 + "\nOK\r\n", {std::string(111, 'x'), "OK\r"}, 0}}},
    {"overlong_in_pieces",
     {{kLong200, {}, MAX_LINE},
      {kLong200, {}, MAX_LINE},
      {"\nRATO3=:0\n", {std::string(111, 'x'), "RATO3=:0"}, 0}}},
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FramingTest : public LinkTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FramingTest, LinesAsHandedOn) {
  OpenPort();
  for (const FrameStep& step : GetParam().steps) {
    pty.Send(step.send);
    SleepMs(30);  // let the bytes cross the pseudo-terminal
    int64_t last_ms = 0;
    EXPECT_EQ(DrainLines(&last_ms), step.lines) << "after sending " << step.send.size() << " bytes";
    EXPECT_EQ(ContadorI, step.pending);
    // The call that finds nothing has waited out the read time-out (2 * 1 + 50 ms).
    EXPECT_GE(last_ms, 50);
  }
}

INSTANTIATE_TEST_SUITE_P(Link, FramingTest, ::testing::ValuesIn(kFrameCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(FrameByteTest, NeverStoresPastTheBuffer) {
  struct {
    char buf[BUFFER_SIZE];
    char guard[64];
  } line;
  char out[BUFFER_SIZE + 64];
  std::memset(&line, 0x5a, sizeof line);
  std::memset(out, 0x5a, sizeof out);
  int32_t count = 0;
  for (int i = 0; i < 10000; ++i) {
    EXPECT_EQ(FrameByte(line.buf, &count, static_cast<char>('a' + i % 26), out), 0);
    ASSERT_LE(count, MAX_LINE);
  }
  EXPECT_EQ(FrameByte(line.buf, &count, '\n', out), MAX_LINE);
  EXPECT_EQ(std::strlen(out), static_cast<size_t>(MAX_LINE));
  EXPECT_EQ(count, 0);
  for (char c : line.guard) ASSERT_EQ(c, 0x5a);
  for (size_t i = BUFFER_SIZE; i < sizeof out; ++i) ASSERT_EQ(out[i], 0x5a);

  // A count left out of range by a caller is pulled back inside the buffer.
  count = 5000;
  EXPECT_EQ(FrameByte(line.buf, &count, '\n', out), MAX_LINE);
  count = -7;
  EXPECT_EQ(FrameByte(line.buf, &count, 'Z', out), 0);
  EXPECT_EQ(count, 1);
  for (char c : line.guard) ASSERT_EQ(c, 0x5a);
}

struct DataCase {
  uint8_t reg, value;
  const char* wire;
};

TEST_F(LinkTest, SetDataPutsOneRegisterLineOnTheWire) {
  OpenPort();
  const DataCase kCases[] = {{1, 0, "DATO1=0\n"}, {5, 255, "DATO5=255\n"}, {2, 47, "DATO2=47\n"}};
  for (const DataCase& c : kCases) {
    setData(c.reg, c.value);
    EXPECT_EQ(pty.Take(), c.wire);
  }
}

TEST_F(LinkTest, PrintPortSendsExactlyTheTextThenPauses) {
  OpenPort();
  const uint32_t t0 = LinkTicks();
  PrintPort("\n\n");
  int64_t took = LinkTicks() - t0;
  EXPECT_EQ(pty.Take(), "\n\n");
  EXPECT_GE(took, static_cast<int64_t>(LINE_PAUSE_MS));
}

TEST_F(LinkTest, BytesPassUnchangedBothWays) {
  OpenPort();
  termios t{};
  ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(cfgetispeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));

  // CR, XOFF/XON, interrupt, erase, end-of-file and a high byte: cooked or
  // flow-controlled input would map, eat or strip them.
  const std::string odd =
      "A\r\x13\x11\x03\x7f\x04\xe9"
      "B";
  pty.Send(odd + "\n");
  SleepMs(30);
  ASSERT_EQ(ReadPort(DrainDeadline()), 1);
  EXPECT_EQ(std::string(VARI), odd);
  // Nothing comes back: no echo of what the module sent.
  EXPECT_EQ(pty.Take(100), "");

  PrintPort("RATO4=\n");
  EXPECT_EQ(pty.Take(), "RATO4=\n");  // no "\r\n"
}

TEST_F(LinkTest, PurgeDiscardsWaitingInput) {
  OpenPort();
  pty.Send("RATO4=:5\r\nRAT");
  SleepMs(50);
  PurgeRs232();
  EXPECT_EQ(ReadPort(DrainDeadline()), 0);
  EXPECT_EQ(ContadorI, 0);
  pty.Send("OK\n");
  SleepMs(30);
  ASSERT_EQ(ReadPort(DrainDeadline()), 1);
  EXPECT_STREQ(VARI, "OK");
}

TEST_F(LinkTest, CloseWithNoPortOpenDoesNothing) {
  EXPECT_EQ(CloseRs232(), 0);
  OpenPort();
  EXPECT_EQ(CloseRs232(), 0);
  EXPECT_EQ(portHandle, serial::NO_PORT);
  EXPECT_EQ(CloseRs232(), 0);
  // Closed means closed: the port can be taken again at once.
  OpenPort();
}

TEST_F(LinkTest, HangUpIsAFailedReadThatKeepsThePartialLine) {
  OpenPort();
  pty.Send("RAT");
  SleepMs(30);
  EXPECT_EQ(ReadPort(DrainDeadline()), 0);
  ASSERT_EQ(ContadorI, 3);
  pty.CloseMaster();

  StdoutCapture out;
  EXPECT_EQ(ReadPort(DrainDeadline()), 0);
  EXPECT_EQ(ReadSerie(portHandle, &Binput2, 1), -1);
  EXPECT_EQ(out.Stop(), "Error leyendo Bytes 0 \nError leyendo Bytes 0 \n");
  EXPECT_EQ(ContadorI, 3);
  EXPECT_EQ(std::string(Binput, 3), "RAT");
  EXPECT_NE(portHandle, serial::NO_PORT);
}

TEST_F(LinkTest, FailedWriteIsReportedAndStillPaced) {
  OpenPort();
  pty.CloseMaster();
  StdoutCapture out;
  const uint32_t t0 = LinkTicks();
  PrintPort("RATO4=\n");
  int64_t took = LinkTicks() - t0;
  EXPECT_EQ(out.Stop(), "Error mandado Bytes 0   \n");
  EXPECT_GE(took, static_cast<int64_t>(LINE_PAUSE_MS));
}

TEST_F(LinkTest, DeadlineEndsADrainAgainstAPeerThatNeverPauses) {
  OpenPort();
  // A deadline already passed reads nothing at all.
  pty.Send("OK\n");
  SleepMs(30);
  EXPECT_EQ(ReadPort(LinkTicks() - 1), 0);
  EXPECT_EQ(ContadorI, 0);
  ASSERT_EQ(ReadPort(DrainDeadline()), 1);
  EXPECT_STREQ(VARI, "OK");

  std::atomic<bool> stop{false};
  int master = pty.master();
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  std::thread flood([&] {
    const char line[] = "RATO4=:16 chatter chatter\r\n";
    while (!stop) {
      if (write(master, line, sizeof line - 1) < 0) SleepMs(1);
    }
  });
  SleepMs(30);

  const uint32_t t0 = LinkTicks();
  uint32_t deadline = LinkTicks() + DRAIN_BUDGET_MS;
  int lines = 0;
  bool ended = false;
  while (LinkTicks() - t0 < 5000) {
    if (ReadPort(deadline) == 0) {
      ended = true;
      break;
    }
    ++lines;
  }
  int64_t took = LinkTicks() - t0;
  stop = true;
  flood.join();

  EXPECT_TRUE(ended) << "the drain did not stop at its deadline";
  EXPECT_GT(lines, 0);
  EXPECT_GE(took, static_cast<int64_t>(DRAIN_BUDGET_MS) - 1);
}

TEST_F(LinkTest, DrainReadsNothingThatComesAfterItsDeadline) {
  OpenPort();
  // 2 ms before the deadline a whole read time-out (52 ms) is more than is left: a byte
  // that comes 30 ms after the deadline belongs to the next drain, not to this one.
  const uint32_t deadline = LinkTicks() + 2;
  std::thread late([&] {
    while (static_cast<int32_t>(LinkTicks() - (deadline + 30)) < 0) SleepMs(1);
    pty.Send("R");
  });
  EXPECT_EQ(ReadPort(deadline), 0);
  EXPECT_EQ(ContadorI, 0) << "the drain read a byte that came after its deadline";
  late.join();
  EXPECT_EQ(ReadPort(DrainDeadline()), 0);
  EXPECT_EQ(ContadorI, 1);
  EXPECT_EQ(Binput[0], 'R');
}

// Opens that fail: the name, what the link prints and whether a port stays open
// for the caller's CloseRs232.
struct OpenCase {
  const char* name;
  std::string (*make)(const TempDir&);
  const char* message;
  bool stays_open;
};

const OpenCase kOpenCases[] = {
    {"missing_name", [](const TempDir& d) { return d / "ttyNone"; }, "", false},
    {"directory", [](const TempDir& d) { return d.path(); }, "", false},
    {"regular_file",
     [](const TempDir& d) {
       std::ofstream(d / "plain") << "not a port\n";
       return d / "plain";
     },
     "Error get Status!!\n", true},
    {"dev_null", [](const TempDir&) { return std::string("/dev/null"); }, "Error get Status!!\n", true},
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class FailedOpenTest : public LinkTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(FailedOpenTest, ReturnsMinusOne) {
  TempDir dir;
  std::string name = GetParam().make(dir);
  portName = name.c_str();
  StdoutCapture out;
  EXPECT_EQ(IniRs232(), -1);
  EXPECT_EQ(out.Stop(), GetParam().message);
  EXPECT_EQ(portHandle != serial::NO_PORT, GetParam().stays_open);
  EXPECT_EQ(CloseRs232(), 0);
  EXPECT_EQ(portHandle, serial::NO_PORT);
  if (std::string(GetParam().name) == "missing_name") {
    EXPECT_NE(access(name.c_str(), F_OK), 0) << "the open created the port";
  }
}

INSTANTIATE_TEST_SUITE_P(Link, FailedOpenTest, ::testing::ValuesIn(kOpenCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LinkTest, PortHeldByAnotherProcessCannotBeOpened) {
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    int fd = open(pty.name(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    char c;
    while (read(release[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  portName = pty.name();
  StdoutCapture out;
  EXPECT_EQ(IniRs232(), -1);
  EXPECT_EQ(out.Stop(), "");
  EXPECT_EQ(portHandle, serial::NO_PORT);

  close(release[1]);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  // Let go by its holder, the same port opens.
  OpenPort();
}

// The limit under which this process can open exactly n more descriptors: the limit is
// on their numbers, and a new one takes the lowest free number.
rlim_t LimitLeaving(int n) {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) fds.push_back(dup(STDIN_FILENO));
  const int next = dup(STDIN_FILENO);
  for (int fd : fds) close(fd);
  close(next);
  return static_cast<rlim_t>(next);
}

// Descriptors left once the port is open, and whether the look can still finish: with
// none or one it cannot even list /proc; with two it looks through it from the caller's
// thread, one process at a time.
struct ShortCase {
  int spare;
  bool taken;
};

class ShortOfDescriptorsTest : public LinkTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortOfDescriptorsTest, ALookThatCannotFinishRefusesThePort) {
  portName = pty.name();
  StdoutCapture out;
  StdoutCapture err(stderr);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = LimitLeaving(1 + GetParam().spare);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const int opened = IniRs232();
  setrlimit(RLIMIT_NOFILE, &saved);
  const std::string said = out.Stop(), warned = err.Stop();
  if (GetParam().taken) {
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(said, std::string("YES ") + pty.name() + "\n");
    EXPECT_EQ(warned, "");
    return;
  }
  EXPECT_EQ(opened, -1);
  EXPECT_EQ(portHandle, serial::NO_PORT);
  EXPECT_EQ(said, "");
  EXPECT_EQ(warned, std::string(pty.name()) +
                        ": cannot tell whether another program uses it: too few open files allowed "
                        "(ulimit -n); raise the limit and name the port again\n");
}

INSTANTIATE_TEST_SUITE_P(Link, ShortOfDescriptorsTest,
                         ::testing::Values(ShortCase{0, false}, ShortCase{1, false}, ShortCase{2, true},
                                           ShortCase{3, true}),
                         [](const ::testing::TestParamInfo<ShortCase>& i) {
                           return "spare_" + std::to_string(i.param.spare);
                         });

// Who else has a port open, by its name and without opening it, as tolvenar-ctl reports
// it: a child holding the port through a link to it, then nobody, then names that are
// no device.
TEST_F(LinkTest, FindHoldersNamesTheOtherProcessAndWhereItShows) {
  TempDir dir;
  const std::string link = dir / "ttyUSB0";
  ASSERT_EQ(symlink(pty.name(), link.c_str()), 0);
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const char held = fd >= 0 ? 'y' : 'n';
    if (write(ready[1], &held, 1) != 1) _exit(1);
    char c;
    while (read(release[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');

  look::Holder found[4];
  ASSERT_EQ(look::FindHolders(link.c_str(), found, 4), 1);
  EXPECT_EQ(found[0].pid, holder);
  const std::string where = found[0].where;
  EXPECT_EQ(where.rfind("/proc/" + std::to_string(holder) + "/fd/", 0), 0u) << where;
  // Where it shows is the port (the child also has the far end's copy of it, inherited).
  struct stat port, shown;
  ASSERT_EQ(stat(pty.name(), &port), 0);
  ASSERT_EQ(stat(where.c_str(), &shown), 0) << where;
  EXPECT_EQ(shown.st_rdev, port.st_rdev) << where;

  close(release[1]);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  // This process's own descriptors (the far end's pair) do not count.
  EXPECT_EQ(look::FindHolders(pty.name(), found, 4), 0);
  EXPECT_EQ(look::FindHolders((dir / "missing").c_str(), found, 4), -1);
  EXPECT_EQ(look::FindHolders(dir.path().c_str(), found, 4), -1) << "a folder";
}

}  // namespace
