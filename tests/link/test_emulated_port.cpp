// The emulated port through the link's backend calls, as the panel and tolvenar-ctl make
// them: one open at a time, answers from the module and its band, bytes no sooner than a
// 9600 baud line carries them, reads bounded by their time-outs, the purge.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "link/serial.h"
#include "sim/emulated_port.h"

namespace {

constexpr int64_t kByteUs = 10 * 1000000 / 9600;  // start bit, 8 data bits, stop bit

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class EmulatedPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    radiosim::install_emulated_port();
    ASSERT_EQ(serial::Open(radiosim::kEmulatedPortName, &port_), 0);
    ASSERT_EQ(port_, serial::EMULATED_PORT);
    ASSERT_EQ(serial::GetSettings(port_), 0);
    ASSERT_EQ(serial::SetSettings(port_), 0);
    ASSERT_EQ(serial::SetTimeouts(port_, TIME_OUTS), 0);
  }
  void TearDown() override { serial::Close(port_); }

  void Send(const std::string& text) {
    uint32_t sent = 0;
    ASSERT_EQ(serial::Write(port_, text.data(), static_cast<uint32_t>(text.size()), &sent), 0);
    ASSERT_EQ(sent, text.size());
  }

  // One byte at a time, as the panel reads, until a line feed or bound_ms without one.
  std::string Line(int64_t bound_ms) {
    std::string line;
    const int64_t end = NowUs() + bound_ms * 1000;
    while (NowUs() < end) {
      char byte = 0;
      uint32_t got = 0;
      EXPECT_EQ(serial::Read(port_, &byte, 1, &got), 0);
      if (got == 0) continue;
      line += byte;
      if (byte == '\n') break;
    }
    return line;
  }

  PortHandle port_ = serial::NO_PORT;
};

TEST_F(EmulatedPortTest, TheWakeUpIsAnsweredNoSoonerThanTheLineCarriesBothWays) {
  const int64_t start = NowUs();
  Send("RADIO1=\n");
  EXPECT_EQ(Line(2000), "OK\r\n");
  // The request's 8 bytes to the module, then the answer's 4 back.
  EXPECT_GE(NowUs() - start, (8 + 4) * kByteUs);
}

TEST_F(EmulatedPortTest, StatusRepliesComeFromTheBand) {
  // Awake on 103.5 MHz, the band's strongest station (level 15), high-side injection.
  for (const char* line : {"DATO1=49\n", "DATO2=117\n", "DATO3=16\n", "DATO4=16\n", "DATO5=0\n"}) Send(line);
  std::this_thread::sleep_for(std::chrono::milliseconds(80));  // past the tune's settling
  Send("RATO4=\n");
  EXPECT_EQ(Line(2000), "RATO4=:240\r\n");
  Send("RATO3=\n");
  EXPECT_EQ(Line(2000), "RATO3=:183\r\n");
}

TEST_F(EmulatedPortTest, AReadThatFindsNothingWaitsItsTimeOutAndBringsNothing) {
  const int64_t start = NowUs();
  char byte = 0;
  uint32_t got = 7;
  EXPECT_EQ(serial::Read(port_, &byte, 1, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_GE(NowUs() - start, (TIME_OUTS.read_per_byte_ms + TIME_OUTS.read_base_ms) * 1000);
}

TEST_F(EmulatedPortTest, ThePurgeDropsWhatHasNotLeftAndWhatCameUnread) {
  // Only the first byte is on the wire when the purge comes: the module gets "R", no line.
  Send("RADIO1=\n");
  serial::Purge(port_);
  EXPECT_EQ(Line(300), "");
  // An answer that has arrived and is unread goes too.
  Send("RADIO1=\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  serial::Purge(port_);
  EXPECT_EQ(Line(300), "");
  // The line feed ends the module's half line; then it answers again.
  Send("\nRADIO1=\n");
  EXPECT_EQ(Line(2000), "OK\r\n");
}

TEST_F(EmulatedPortTest, OneProgramAtATimeAsOnAPort) {
  PortHandle second = serial::EMULATED_PORT;
  EXPECT_EQ(serial::Open(radiosim::kEmulatedPortName, &second), -1);
  EXPECT_EQ(second, serial::NO_PORT);
  serial::Close(port_);
  EXPECT_EQ(serial::Open(radiosim::kEmulatedPortName, &port_), 0);
  EXPECT_EQ(port_, serial::EMULATED_PORT);
}

TEST(EmulatedPortName, OnlyTheNameItselfOpensIt) {
  radiosim::install_emulated_port();
  for (const char* name : {"Demo:", "DEMO:", "demo: ", " demo:", "demo", "demo::", "./demo:"}) {
    PortHandle port = serial::EMULATED_PORT;
    EXPECT_EQ(serial::Open(name, &port), -1) << name;
    EXPECT_EQ(port, serial::NO_PORT) << name;
  }
}

}  // namespace
