// Drawing of buttons, lights, entry boxes and labels, read back from the display.
#include <cstdio>
#include <string>
#include <vector>

#include "render/render_fixture.h"

namespace {

using namespace fixture;

// The size is passed in because a row can be taller than its image. The casts are needed since
// braces reject narrowing an int to SDL_Rect's 16-bit fields.
SDL_Rect RectOf(const Elemento& e, int w, int h) {
  return {static_cast<Sint16>(e.x), static_cast<Sint16>(e.y), static_cast<Uint16>(w), static_cast<Uint16>(h)};
}

// Integer division makes widths 90 and 91 both give 45 - 45 = 0; from 92 on the result would be
// negative and is held at 0.
int ExpectedOffset(const char* label) {
  const int off = 45 - TextWidth(label) / 2;
  return off < 0 ? 0 : off;
}

// A label of exactly the given width in the loaded font, so the offset rule can be
// checked at the widths where it turns.
std::string TextOfWidth(int width) {
  static const std::string chars = "ilIjtf.,:;1!|()[]rJ-_0123456789abcdeghknopqsuvxyzABCDEFGHKLNOPRSTUVXYZMWmw";
  // Tries prefixes of 0 to 11 W's, each with no tail, then one character, then each pair, and
  // returns the first exact match. The W's cover the bulk of the width, the tails the remaining
  // pixels. An empty result means nothing fitted, so the caller has to check for it.
  for (int wide = 0; wide < 12; ++wide) {
    const std::string prefix(static_cast<size_t>(wide), 'W');
    std::vector<std::string> tails{""};
    for (char a : chars) tails.push_back(std::string(1, a));
    for (char a : chars)
      for (char b : chars) tails.push_back(std::string{a, b});
    for (const auto& t : tails) {
      const std::string s = prefix + t;
      int w = 0, h = 0;
      if (!s.empty() && TTF_SizeText(font, s.c_str(), &w, &h) == 0 && w == width) return s;
    }
  }
  return "";
}

class Paint : public Panel {};

TEST_F(Paint, ButtonUpAndPressedLooksShareTheLabelPlace) {
  const Elemento& exit = nboton[B_EXIT];
  const SDL_Rect area{0, 330, SCREEN_WIDTH, 60};
  // Taken once and compared in each state, so a label that shifted in the pressed look would fail.
  // The non-empty check keeps two blank sets from matching.
  const Points label = ReferenceInk("EXIT", exit.x + ExpectedOffset("EXIT"), exit.y + 2, area);
  ASSERT_FALSE(label.empty());
  struct Case {
    uint8_t state;
    Rgb look;
  } const kCases[] = {{0, UP}, {1, DOWN}, {0xFF, DOWN}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(int(c.state));
    ClearScreen();
    PaintBoton(B_EXIT, c.state);
    EXPECT_EQ(Pixel(exit.x, exit.y), c.look);
    EXPECT_EQ(Pixel(exit.x + 88, exit.y + 24), c.look);
    EXPECT_EQ(Pixel(exit.x + 89, exit.y), BEFORE);  // images are 89 wide
    EXPECT_EQ(Pixel(exit.x, exit.y + 25), BEFORE);  // and 25 high, though EXIT's row is 32
    EXPECT_EQ(InkOnScreen(area), label);
  }
}

TEST_F(Paint, ButtonLabelOffsetCentresOnFortyFiveAndClampsAtZero) {
  struct Case {
    // Offsets are written out rather than computed: 37 gives 45 - 18 = 27, 89 gives 45 - 44 = 1,
    // and 130 would give -20 but stays at 0.
    int width, offset;
  } const kCases[] = {{20, 35}, {37, 27}, {89, 1}, {90, 0}, {91, 0}, {92, 0}, {130, 0}};
  const SDL_Rect area{0, 410, SCREEN_WIDTH, 45};
  for (const auto& c : kCases) {
    const std::string text = TextOfWidth(c.width);
    ASSERT_FALSE(text.empty()) << "no label " << c.width << " pixels wide in this font";
    SCOPED_TRACE(text);
    ClearScreen();
    Paintbutton(100, 420, 90, 25, text.c_str(), 0);
    EXPECT_EQ(InkOnScreen(area), ReferenceInk(text.c_str(), 100 + c.offset, 422, area));
  }
}

TEST_F(Paint, PaintBotonesDrawsEveryButtonUp) {
  testing::internal::CaptureStdout();
  // Two buttons are left pressed first, so finding UP on them below shows that PaintBotones
  // repaints in state 0 whatever was drawn last.
  PaintBoton(B_UP, 1);
  PaintBoton(B_MEMORY, 1);
  PaintBotones();
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // every label measured fine
  for (int i = 0; i < kButtons; ++i) {
    const Elemento& b = nboton[i];
    SCOPED_TRACE(b.texto);
    EXPECT_EQ(Pixel(b.x, b.y), UP);
    EXPECT_EQ(Pixel(b.x + 88, b.y + 24), UP);
    const SDL_Rect face = RectOf(b, 89, 25);
    EXPECT_EQ(InkOnScreen(face), ReferenceInk(b.texto, b.x + ExpectedOffset(b.texto), b.y + 2, face));
  }
}

TEST_F(Paint, LightsByStateAndKind) {
  struct Case {
    int row;
    uint8_t estado;
    Rgb look;
  } const kCases[] = {
      {L_STEREO, 0, OFF},  {L_MEMORY, 0, OFF}, {L_MUTE, 0, OFF},       {L_STEREO, 1, LIT3},
      {L_MEMORY, 1, LIT3}, {L_MUTE, 1, LIT2},  {L_STEREO, 0xFF, LIT3}, {L_MUTE, 0xFF, LIT2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "light " << c.row << " state " << int(c.estado));
    ClearScreen();
    // PaintLuces takes the state from the table, so it is set there and put back to 0 after the
    // checks.
    nluz[c.row].estado = c.estado;
    PaintLuces();
    const Elemento& l = nluz[c.row];
    EXPECT_EQ(Pixel(l.x + 1, l.y + 1), c.look);
    EXPECT_EQ(Pixel(l.x + 20, l.y + 20), c.look);
    EXPECT_EQ(Pixel(l.x + 89, l.y + 1), BEFORE);
    nluz[c.row].estado = 0;
  }
  // Any state but 0 is on; no lit image exists for other kinds, they light like kind 3.
  struct Directo {
    uint8_t state;
    int kind;
    Rgb look;
  } const kDirect[] = {{0xFF, 2, LIT2}, {0xFF, 3, LIT3}, {2, 2, LIT2}, {1, 7, LIT3}, {0, 7, OFF}};
  // Nothing is cleared between these calls, but neighbouring cases expect different looks, so a
  // call that drew nothing would leave the previous colour and fail.
  for (const auto& d : kDirect) {
    PaintLight(100, 420, 89, 25, "", d.state, d.kind);
    EXPECT_EQ(Pixel(101, 421), d.look) << "state " << int(d.state) << " kind " << d.kind;
  }
}

TEST_F(Paint, OnlyTheStereoLightHasALabel) {
  PaintLuces();
  const SDL_Rect stereo{0, 170, 200, 35};
  EXPECT_EQ(InkOnScreen(stereo), ReferenceInk("Stereo", 60, 178, stereo));
  EXPECT_FALSE(InkOnScreen(stereo).empty());
  // Missing ink alone could mean the lights were not painted at all; the two OFF pixels checked
  // next rule that out.
  EXPECT_TRUE(InkOnScreen({0, 305, 230, 27}).empty());  // lights 1 and 2
  EXPECT_EQ(Pixel(120, 305), OFF);
  EXPECT_EQ(Pixel(24, 305), OFF);
}

TEST_F(Paint, EntryBoxIsFilledWhiteSoAShorterReadoutLeavesNothingBehind) {
  TextEntrada(E_FRECU, "108.00");
  ExpectBoxShows(E_FRECU, "108.00");
  TextEntrada(E_FRECU, "1");
  ExpectBoxShows(E_FRECU, "1");
  // The fill is the row's rectangle (56, 96, 80, 25) and nothing more.
  EXPECT_EQ(Pixel(55, 96), BEFORE);
  // 56 + 80 = 136 and 96 + 25 = 121 are the first column and row outside the fill, so (135, 120)
  // is its last pixel.
  EXPECT_EQ(Pixel(136, 96), BEFORE);
  EXPECT_EQ(Pixel(56, 95), BEFORE);
  EXPECT_EQ(Pixel(56, 121), BEFORE);
  EXPECT_EQ(Pixel(135, 120), WHITE);
}

TEST_F(Paint, TextWiderThanItsBoxRunsPastTheRightEdge) {
  TextEntrada(E_SIGNAL, "108.00");
  const SDL_Rect past{146, 135, 80, 27};
  // The text starts at (116, 137), and the strip read begins at x 146, so just the overrunning
  // part is compared. It must not be empty, or a clipped text would match it.
  const Points beyond = ReferenceInk("108.00", 116, 137, past);
  ASSERT_FALSE(beyond.empty());
  EXPECT_EQ(InkOnScreen(past), beyond);
}

TEST_F(Paint, PaintEntradasShowsEachTableLabel) {
  PaintEntradas();
  for (int i = 0; i < kBoxes; ++i) {
    SCOPED_TRACE(i);
    ExpectBoxShows(i, nentrada[i].texto);
  }
}

TEST_F(Paint, LabelTopLeftIsItsRowPosition) {
  PaintTextos();
  const SDL_Rect frecu{0, 60, SCREEN_WIDTH, 40};
  const Points want = ReferenceInk("FRECUENCY", 40, 70, frecu);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(InkOnScreen(frecu), want);
  const SDL_Rect signal{0, 130, 110, 35};
  EXPECT_EQ(InkOnScreen(signal), ReferenceInk("Signal", 40, 137, signal));
}

TEST_F(Paint, CyanPixelsOfEitherPictureAreNotCopied) {
  ASSERT_EQ(dots->format->BitsPerPixel, 32);  // converted to the display's format
  // Masking both bits makes one comparison check two things: the colour key is on and RLE
  // acceleration is off.
  EXPECT_EQ(dots->flags & (SDL_SRCCOLORKEY | SDL_RLEACCELOK), Uint32(SDL_SRCCOLORKEY));
  EXPECT_EQ(background->flags & (SDL_SRCCOLORKEY | SDL_RLEACCELOK), Uint32(SDL_SRCCOLORKEY));

  Paintbutton(100, 420, 90, 25, "", 0);
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 89; ++x) {
      // A keyed pixel is skipped by the blit, so the screen keeps what it had there. ASSERT stops
      // at the first wrong pixel instead of reporting up to 89 * 25 = 2225 of them.
      const bool hole = Inside(SHEET_HOLE, x, y);
      ASSERT_EQ(Pixel(100 + x, 420 + y), hole ? BEFORE : UP) << x << "," << y;
    }

  apply_surface(0, 0, background, screen);
  EXPECT_EQ(Pixel(BG_HOLE.x, BG_HOLE.y), BEFORE);
  EXPECT_EQ(Pixel(BG_HOLE.x + 9, BG_HOLE.y + 9), BEFORE);
  EXPECT_EQ(Pixel(BG_HOLE.x - 1, BG_HOLE.y), BG);
  EXPECT_EQ(Pixel(BG_HOLE.x + 10, BG_HOLE.y + 9), BG);
  EXPECT_EQ(Pixel(0, 0), BG);
  EXPECT_EQ(Pixel(449, 479), BG);
}

TEST_F(Paint, HiddenButtonsAndBoxesAreNotDrawn) {
  nboton[B_MUTE].estado = HIDDEN;
  nentrada[3].estado = HIDDEN;
  nentrada[E_SIGNAL].estado = HIDDEN;
  // The single-item calls are tried as well as the paint-all ones, because each of them has to
  // honour HIDDEN by itself. The boxes would otherwise reappear at the next readout.
  PaintBoton(B_MUTE, 1);
  PaintBotones();
  PaintEntradas();
  TextEntrada(3, "88.00");
  PrintTextI(E_SIGNAL, 42);
  EXPECT_EQ(Pixel(24, 280), BEFORE);
  EXPECT_TRUE(InkOnScreen({24, 280, 90, 25}).empty());
  EXPECT_EQ(Pixel(236, 234), BEFORE);
  EXPECT_EQ(Pixel(114, 135), BEFORE);
  EXPECT_TRUE(InkOnScreen({114, 135, 60, 27}).empty());
  EXPECT_EQ(Pixel(120, 280), UP);  // the rows after a hidden one are drawn
  ExpectBoxShows(4, "4");
}

TEST_F(Paint, LightsAndLabelsHaveNoHiddenState) {
  // For a light HIDDEN is just another non-zero state, so it is drawn lit; a label's state has no
  // effect on drawing.
  nluz[L_MEMORY].estado = HIDDEN;
  ntexto[0].estado = HIDDEN;
  PaintLuces();
  PaintTextos();
  EXPECT_EQ(Pixel(121, 306), LIT3);
  const SDL_Rect frecu{0, 60, SCREEN_WIDTH, 40};
  EXPECT_EQ(InkOnScreen(frecu), ReferenceInk("FRECUENCY", 40, 70, frecu));
}

TEST_F(Paint, PaintAllStopsAtTheEndMarker) {
  // These rows would be drawable if reached; the untouched end marker at kButtons or kBoxes is
  // what stops the loops before them.
  nboton[kButtons + 1] = {K_BUTTON, "PAST_END", 0, 300, 400, 90, 25};
  nentrada[kBoxes + 1] = {K_BOX, "PAST_END", 0, 300, 430, 80, 25};
  PaintBotones();
  PaintEntradas();
  EXPECT_EQ(Pixel(300, 400), BEFORE);
  EXPECT_EQ(Pixel(300, 430), BEFORE);
}

}  // namespace
