/*
 * Feeds reply lines to ProcesoEntradas and checks which status byte, light and box respond. A
 * reply travels through two globals, the text in VARI and its length in receivedLength, and the
 * results are read from gdato3, gdato4, the light table and the screen. Redraws are detected by
 * marking a pixel in magenta and seeing whether the mark survives. One display serves the whole
 * suite, while tables and status bytes are reset before each test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "link/port.h"
#include "panel/panel.h"
#include "support/tables.h"
#include "tuner/tuner.h"

// The status handler against the real panel drawn on the dummy display.
class StatusReplies : public ::testing::Test {
 protected:
  // The display mode has to be set before load_files, which converts the pictures to the display's
  // format.
  static void SetUpTestSuite() {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(TTF_Init(), 0);
    ASSERT_EQ(load_files(), 1) << "run from the build folder, where the assets are";
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    ResetPanelTables();
    gdato3 = gdato4 = 0;
    PaintLuces();
    PaintEntradas();
  }

  static Uint32 Pixel(int x, int y) {
    // The pitch is in bytes, so it is divided by 4 to step in Uint32 units; this holds for
    // four-byte pixels only.
    return static_cast<Uint32*>(screen->pixels)[y * (screen->pitch / 4) + x];
  }
  // Marks a pixel so a later redraw of that spot shows.
  static void Mark(int x, int y) {
    SDL_Rect r = {static_cast<Sint16>(x), static_cast<Sint16>(y), 1, 1};
    SDL_FillRect(screen, &r, SDL_MapRGB(screen->format, 255, 0, 255));
  }
  static bool Marked(int x, int y) { return Pixel(x, y) == SDL_MapRGB(screen->format, 255, 0, 255); }

  static void Reply(const char* line) {
    snprintf(VARI, sizeof VARI, "%s", line);
    // Measured on the buffer, not on the argument, so the length still fits if snprintf had to cut
    // the line.
    receivedLength = static_cast<int32_t>(std::strlen(VARI));
    ProcesoEntradas();
  }
};

TEST_F(StatusReplies, LevelReplyRedrawsBoxElevenOnly) {
  const int box_x = nentrada[E_SIGNAL].x + 1, box_y = nentrada[E_SIGNAL].y + 23;
  const int light_x = nluz[L_STEREO].x + 1, light_y = nluz[L_STEREO].y + 1;
  Mark(light_x, light_y);
  // The first five characters decide; the two after them are not looked at.
  struct {
    const char* line;
    // The value is read from index 7 and kept in one byte: 300 - 256 = 44. A line that ends
    // earlier gives 0.
    uint8_t byte4;
  } kCases[] = {{"RATO4=:300\r", 44}, {"RATO4??176", 176}, {"RATO4", 0}};
  for (const auto& c : kCases) {
    // No case expects 7, so even the result 0 proves the byte was written.
    gdato4 = 7;
    Mark(box_x, box_y);
    Reply(c.line);
    EXPECT_EQ(gdato4, c.byte4) << c.line;
    EXPECT_FALSE(Marked(box_x, box_y)) << "box 11 was not redrawn for " << c.line;
  }
  EXPECT_TRUE(Marked(light_x, light_y)) << "a level reply must not redraw the lights";
}

TEST_F(StatusReplies, StereoReplySwitchesTheLightAndLeavesBoxEleven) {
  const int box_x = nentrada[E_SIGNAL].x + 1, box_y = nentrada[E_SIGNAL].y + 23;
  Mark(box_x, box_y);
  struct {
    const char* line;
    int lit;
  } kCases[] = {{"RATO3=:128", 1}, {"RATO3=:127", 0}, {"RATO3=:255\r", 1},
                {"RATO3=:x", 0},   {"RATO3??200", 1}, {"RATO3", 0}};
  for (const auto& c : kCases) {
    // Starts from the opposite state, so each reply has to change the light. The turning point is
    // 128: 127 switches it off.
    nluz[L_STEREO].estado = static_cast<uint8_t>(!c.lit);
    Reply(c.line);
    EXPECT_EQ(nluz[L_STEREO].estado, c.lit) << c.line;
  }
  EXPECT_TRUE(Marked(box_x, box_y)) << "a stereo reply must not touch box 11";
}

TEST_F(StatusReplies, OtherLinesChangeNothing) {
  const int box_x = nentrada[E_SIGNAL].x + 1, box_y = nentrada[E_SIGNAL].y + 23;
  const int light_x = nluz[L_STEREO].x + 1, light_y = nluz[L_STEREO].y + 1;
  // The last line holds the right prefix one place late, which must not match.
  for (const char* line : {"rato4=:200", "RATO5=:200", "OK", "\n", "", "RAT", " RATO4=:200"}) {
    Mark(box_x, box_y);
    Mark(light_x, light_y);
    gdato4 = 7;
    gdato3 = 7;
    Reply(line);
    EXPECT_EQ(gdato4, 7) << line;
    EXPECT_EQ(gdato3, 7) << line;
    EXPECT_TRUE(Marked(box_x, box_y) && Marked(light_x, light_y)) << line;
  }
}

TEST_F(StatusReplies, ShortReplyIgnoresStaleBufferBytes) {
  // Earlier, longer text in the buffer must not leak into a reply that ends before index 7.
  snprintf(VARI, sizeof VARI, "%s", "RATO4=:240");
  // The old digits stay in place from index 7 on; the length of 5 puts them outside the reply.
  VARI[5] = '\0';
  receivedLength = 5;
  ProcesoEntradas();
  EXPECT_EQ(gdato4, 0);

  // A NUL received at index 5 or 6 is just another byte there: the value still counts.
  std::memcpy(VARI,
              "RATO4=\0"
              "240",
              11);
  // The NUL sits at index 6 and the digits at 7 to 9. Reply would measure 6 with strlen and lose
  // them, so the length is set by hand.
  receivedLength = 10;
  ProcesoEntradas();
  EXPECT_EQ(gdato4, 240);
}
