// The full repaint and the number readouts, with the retune's register lines read
// from the far end of a pseudo-terminal used as the radio port.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>

#include <string>

#include "link/port.h"
#include "render/render_fixture.h"
#include "tuner/tuner.h"

namespace {

using namespace fixture;

class Repaint : public Panel {
 public:
  static void SetUpTestSuite() {
    Panel::SetUpTestSuite();
    char name[256] = {};
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slave_name_ = name;
    portName = slave_name_.c_str();
    ASSERT_EQ(IniRs232(), 0);
  }

  static void TearDownTestSuite() {
    CloseRs232();
    close(slave_);
    close(master_);
    Panel::TearDownTestSuite();
  }

 protected:
  void SetUp() override {
    Panel::SetUp();
    IniDatos();
    Wire();
  }

  // Everything the program has written to the port so far.
  static std::string Wire() {
    std::string got;
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  static inline int master_ = -1;
  static inline int slave_ = -1;
  static inline std::string slave_name_;
};

const char* const DEFAULT_PRESETS[] = {"103.50", "96.20", "88.00", "94.70", "101.90",
                                       "99.80",  "89.60", "95.00", "96.00", "97.00"};

TEST_F(Repaint, FullRepaintDrawsThePanelAndRetunes) {
  nluz[L_STEREO].estado = 1;
  nluz[L_MUTE].estado = 1;
  PrintTextI(E_SIGNAL, 57);
  RepintarPantalla();

  char* title = nullptr;
  char* icon = nullptr;
  SDL_WM_GetCaption(&title, &icon);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title, "Tolvenar");
  EXPECT_EQ(icon, nullptr);

  EXPECT_EQ(Pixel(5, 5), BG);
  EXPECT_EQ(Pixel(BG_HOLE.x, BG_HOLE.y), BEFORE);
  for (int i = 0; i < kButtons; ++i) EXPECT_EQ(Pixel(nboton[i].x, nboton[i].y), UP) << nboton[i].texto;
  // Lights keep their states across the repaint.
  EXPECT_EQ(Pixel(33, 177), LIT3);
  EXPECT_EQ(Pixel(121, 306), OFF);
  EXPECT_EQ(Pixel(25, 306), LIT2);

  for (int i = 1; i <= NUM_PRESETS; ++i) {
    SCOPED_TRACE(i);
    ExpectBoxShows(i, DEFAULT_PRESETS[i - 1]);
  }
  ExpectBoxShows(E_FRECU, "103.50");
  ExpectBoxShows(E_SIGNAL, "00");  // the table label until the next level reply

  const SDL_Rect frecu{0, 60, 220, 35};
  EXPECT_EQ(InkOnScreen(frecu), ReferenceInk("FRECUENCY", 40, 70, frecu));

  EXPECT_EQ(Wire(), "DATO1=49\nDATO2=117\n");
}

TEST_F(Repaint, EveryRepaintRetunesEvenWithNothingChanged) {
  RepintarPantalla();
  EXPECT_EQ(Wire(), "DATO1=49\nDATO2=117\n");
  RepintarPantalla();
  EXPECT_EQ(Wire(), "DATO1=49\nDATO2=117\n");
}

TEST_F(Repaint, FrequencyReadoutIsDrawnBeforeTheRetuneReusesTheBuffer) {
  struct Case {
    float mhz;
    const char* text;
    const char* wire;
  } const kCases[] = {
      {87.5f, "87.50", "DATO1=41\nDATO2=212\n"},
      {108.0f, "108.00", "DATO1=51\nDATO2=155\n"},
      {103.5f, "103.50", "DATO1=49\nDATO2=117\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    frecuency = c.mhz;
    formatFrecu();
    ExpectBoxShows(E_FRECU, c.text);
    EXPECT_EQ(Wire(), c.wire);
  }
}

TEST_F(Repaint, PresetAndLevelReadouts) {
  ASSERT_LT(static_cast<double>(mem[1]), 96.2);  // held a little below its decimal
  // The readouts have their own text: the link's line buffer keeps what it holds.
  snprintf(VARI, sizeof VARI, "%s", "RATO4=:176");
  PrintTextF(2, mem[1]);
  ExpectBoxShows(2, "96.20");
  EXPECT_STREQ(VARI, "RATO4=:176");

  struct Case {
    int level;
    const char* text;
  } const kLevels[] = {{0, "0"}, {99, "99"}, {7, "7"}};
  for (const auto& c : kLevels) {
    PrintTextI(E_SIGNAL, c.level);
    ExpectBoxShows(E_SIGNAL, c.text);
  }
  EXPECT_EQ(Wire(), "");  // only the frequency readout retunes
}

TEST_F(Repaint, PrintTextAllWritesEveryPresetThenTheFrequency) {
  mem[6] = 87.5f;
  frecuency = 108.0f;
  PrintTextAll();
  ExpectBoxShows(7, "87.50");
  ExpectBoxShows(1, "103.50");
  ExpectBoxShows(E_FRECU, "108.00");
  EXPECT_EQ(Wire(), "DATO1=51\nDATO2=155\n");
}

}  // namespace
