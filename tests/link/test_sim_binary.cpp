// The real radio-sim binary: the port it prints, its answers there, its wire log, and its
// end once the port is closed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Takes one byte per read so that nothing after the newline is consumed. End of file or an error
// ends the line too, so the result can be partial or empty.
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
    // The 2000 ms wait starts anew for each chunk. One read may also bring more than want, so a
    // surplus reply shows up in the caller's comparison.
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
    // Reached only if execl fails. _exit keeps the forked copy of the test program from running
    // its exit handlers or flushing inherited buffers.
    _exit(127);
  }
  // While the parent held this end open, ReadLineFd would never see end of file if the child died
  // before printing.
  close(out[1]);
  const std::string slave = ReadLineFd(out[0]);
  close(out[0]);
  ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;

  int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  EXPECT_TRUE(t.c_lflag & ICANON) << "raw mode is the panel's job";
  // Without raw mode the terminal would echo the simulator's output back to it and turn the \r of
  // each reply into \n.
  cfmakeraw(&t);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);

  // In the log these values are hex bytes: 49 is 31, 117 is 75, 16 is 10. After DATO1 the first
  // byte goes from a9 to 29, not 31: the top two bits change at once, the low six wait for DATO2.
  const std::string lines = "RADIO1=\nDATO1=49\nDATO2=117\nDATO3=16\nDATO4=16\nRATO4=\n";
  ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  const std::string expected = "OK\r\nRATO4=:240\r\n";
  EXPECT_EQ(ReadSome(fd, expected.size()), expected);
  close(fd);

  int status = -1;
  // Polls for about 5 s. On a timeout status is still -1, which WIFEXITED does not take for an
  // exit, so the kill branch runs.
  for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
  if (!WIFEXITED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "radio-sim did not end after the close";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ifstream in(log);
  std::vector<std::string> events;
  // Drops the first word of each line; a line without a space stays whole, since npos + 1 is 0.
  for (std::string line; std::getline(in, line);) events.push_back(line.substr(line.find(' ') + 1));
  // Every write the tuner takes, from the boot's on, follows the line that made it; line 1
  // with new PLL high bits leaves the tuner on the old word until line 2.
  const std::vector<std::string> want = {"TUNER a9 d4 10 50 00 : 87.495 MHz mute=1 standby=1 mono=0",
                                         "OPEN",
                                         "RX RADIO1=",
                                         "TX OK\\r\\x0a",
                                         "RX DATO1=49",
                                         "TUNER 29 d4 10 50 00 : 87.495 MHz mute=0 standby=1 mono=0",
                                         "RX DATO2=117",
                                         "TUNER 31 75 10 50 00 : 103.494 MHz mute=0 standby=1 mono=0",
                                         "RX DATO3=16",
                                         "TUNER 31 75 10 50 00 : 103.494 MHz mute=0 standby=1 mono=0",
                                         "RX DATO4=16",
                                         "TUNER 31 75 10 10 00 : 103.494 MHz mute=0 standby=0 mono=0",
                                         "RX RATO4=",
                                         "TX RATO4=:240\\r\\x0a",
                                         "CLOSE"};
  EXPECT_EQ(events, want);
  // The log goes first because rmdir removes only an empty directory.
  std::remove(log.c_str());
  rmdir(dir);
}
