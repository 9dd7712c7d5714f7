// radio-board's serial line, 8N1: what a UART receives from a sender at its own speed
// and at another, worked out by hand from the frame (start bit low, data bits from bit 0,
// stop bit high) and the receiver's sampling in the middle of each of its bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board/serial_line.h"

namespace {

constexpr double kCpu = 16e6;  // times in AVR cycles, as radio-board keeps them

struct Got {
  std::uint8_t byte;
  bool framing_error;
  bool operator==(const Got& o) const { return byte == o.byte && framing_error == o.framing_error; }
};

void PrintTo(const Got& g, std::ostream* os) {
  *os << std::hex << int(g.byte) << (g.framing_error ? " FE" : "");
}

std::vector<Got> Receive(const std::string& sent, double tx_baud, double rx_baud) {
  SerialLine line;
  for (char c : sent) line.send(1000, static_cast<std::uint8_t>(c), kCpu / tx_baud);
  std::vector<Got> got;
  SerialLine::Received r;
  while (line.receive(1e12, kCpu / rx_baud, &r)) got.push_back({r.byte, r.framing_error});
  return got;
}

}  // namespace

TEST(SerialLine, AReceiverAtTheSendersSpeedOrCloseGetsTheBytes) {
  const std::string all = [] {
    std::string s;
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
    return s;
  }();
  std::vector<Got> want;
  for (char c : all) want.push_back({static_cast<std::uint8_t>(c), false});
  // The firmware's 9615 baud (UBRR 103) and optiboot's 117647 (U2X, UBRR 16) are a
  // little off the host's speeds, as on the board.
  for (auto speeds : {std::pair<double, double>{9600, 9600},
                      {9600, 16e6 / 16 / 104},
                      {115200, 16e6 / 8 / 17},
                      {57600, 16e6 / 16 / 17}}) {
    SCOPED_TRACE(speeds.first);
    EXPECT_EQ(Receive(all, speeds.first, speeds.second), want);
  }
}

TEST(SerialLine, ABootloadersSpeedReadsThePanelsLineFeedsAsJunk) {
  // 9600's bit is 6 of 57600's: the line feed's start bit and bit 0 (12 bits low) read
  // as 0x00 with a low stop bit; bits 2 low, 3 high as 0xe0; bits 4..7 low as 0x00 again.
  EXPECT_EQ(Receive("\n", 9600, 57600), (std::vector<Got>{{0x00, true}, {0xe0, false}, {0x00, true}}));
  EXPECT_EQ(Receive("\n\n", 9600, 57600).size(), 6u);
  // 12 bits of 115200 in one of 9600: start bit and bit 0 give 0x00 with a framing error,
  // bit 2 likewise; bits 4..7 too (ending before the stop bit).
  EXPECT_EQ(Receive("\n", 9600, 115200), (std::vector<Got>{{0x00, true}, {0x00, true}, {0x00, true}}));
}

TEST(SerialLine, TheBootloadersRepliesReachA9600ReceiverAsOtherBytes) {
  // A 115200 frame is over before the 9600 receiver's first data bit: 0x00 reads as 0xff.
  EXPECT_EQ(Receive(std::string(1, '\0'), 115200, 9600), (std::vector<Got>{{0xff, false}}));
  // 0xff's start bit is high again at the middle of a 9600 start bit: nothing at all.
  EXPECT_TRUE(Receive("\xff", 115200, 9600).empty());
}

TEST(SerialLine, BytesArriveAtTheirStopBitAndAReceiverRestartedMidFrameTakesJunk) {
  SerialLine line;
  const double bit = kCpu / 9600;
  line.send(0, 'A', bit);
  line.send(0, 'B', bit);  // right behind the first
  double due = 0;
  ASSERT_TRUE(line.next_due(bit, &due));
  EXPECT_DOUBLE_EQ(due, 9.5 * bit);
  SerialLine::Received r;
  EXPECT_FALSE(line.receive(due - 1, bit, &r));
  ASSERT_TRUE(line.receive(due, bit, &r));
  EXPECT_EQ(r.byte, 'A');
  // Reset halfway through 'B' (0x42): the next fall, from its bit 6 (1) to bit 7 (0),
  // looks like a start bit; what follows is its stop bit and the idle line, all high.
  line.restart_receiver(15 * bit);
  ASSERT_TRUE(line.receive(1e9, bit, &r));
  EXPECT_EQ(r.byte, 0xff);
  EXPECT_FALSE(r.framing_error);
  EXPECT_DOUBLE_EQ(r.at, 18 * bit + 9.5 * bit);
  EXPECT_FALSE(line.receive(1e9, bit, &r));
  line.send(1e6, 'C', bit);
  ASSERT_TRUE(line.receive(1e9, bit, &r));
  EXPECT_EQ(r.byte, 'C');
  EXPECT_DOUBLE_EQ(r.at, 1e6 + 9.5 * bit);
}
