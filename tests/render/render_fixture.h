// Shared set-up for the rendering tests: a dummy-driver display, a fixture sprite
// sheet with one solid colour per region, a fixture background, and pixel probes.
#pragma once
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "panel/panel.h"
#include "support/tables.h"

namespace fixture {

struct Rgb {
  Uint8 r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const Rgb& o) const { return !(*this == o); }
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

// Sheet regions, each a colour no other region or text uses.
constexpr Rgb UP{200, 0, 0};
constexpr Rgb DOWN{0, 200, 0};
constexpr Rgb OFF{0, 0, 200};
constexpr Rgb LIT2{200, 200, 0};
constexpr Rgb LIT3{200, 0, 200};
constexpr Rgb UNUSED{120, 120, 120};  // parts of the sheet no item may show
constexpr Rgb CYAN{0, 255, 255};
constexpr Rgb BG{90, 120, 150};  // the fixture background
constexpr Rgb BEFORE{1, 2, 3};   // what the screen showed before a draw
constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb INK{25, 25, 25};

// Cyan holes: one in the button-up image, one in the background.
constexpr SDL_Rect SHEET_HOLE{2, 2, 5, 5};
constexpr SDL_Rect BG_HOLE{400, 400, 10, 10};

using Points = std::set<std::pair<int, int>>;

inline Rgb PixelOf(SDL_Surface* s, int x, int y) {
  Uint32 v = 0;
  SDL_LockSurface(s);
  const Uint8* row = static_cast<const Uint8*>(s->pixels) + y * s->pitch;
  switch (s->format->BytesPerPixel) {
    case 1: v = row[x]; break;
    case 4: v = reinterpret_cast<const Uint32*>(row)[x]; break;
    default: ADD_FAILURE() << "unexpected depth"; break;
  }
  SDL_UnlockSurface(s);
  Rgb c{};
  SDL_GetRGB(v, s->format, &c.r, &c.g, &c.b);
  return c;
}

inline Rgb Pixel(int x, int y) { return PixelOf(screen, x, y); }

inline void Fill(SDL_Surface* s, SDL_Rect r, Rgb c) {
  SDL_FillRect(s, &r, SDL_MapRGB(s->format, c.r, c.g, c.b));
}

inline void ClearScreen(Rgb c = BEFORE) { Fill(screen, {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT}, c); }

inline bool Inside(const SDL_Rect& r, int x, int y) {
  return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

// Text-coloured pixels of the screen within r.
inline Points InkOnScreen(SDL_Rect r) {
  Points p;
  for (int y = std::max<int>(r.y, 0); y < std::min(r.y + r.h, SCREEN_HEIGHT); ++y)
    for (int x = std::max<int>(r.x, 0); x < std::min(r.x + r.w, SCREEN_WIDTH); ++x)
      if (Pixel(x, y) == INK) p.insert({x, y});
  return p;
}

// Where a solid rendering of text would put ink with its top-left corner at
// (ox, oy), within r. Rendered here straight through SDL_ttf, as a reference.
inline Points ReferenceInk(const char* text, int ox, int oy, SDL_Rect r) {
  Points p;
  SDL_Surface* ref = TTF_RenderText_Solid(font, text, textColor);
  if (ref == nullptr) return p;
  EXPECT_EQ(ref->format->BytesPerPixel, 1);
  const Uint32 key = ref->format->colorkey;
  SDL_LockSurface(ref);
  for (int y = 0; y < ref->h; ++y)
    for (int x = 0; x < ref->w; ++x) {
      const Uint8 v = static_cast<const Uint8*>(ref->pixels)[y * ref->pitch + x];
      if (v != key && Inside(r, ox + x, oy + y)) p.insert({ox + x, oy + y});
    }
  SDL_UnlockSurface(ref);
  SDL_FreeSurface(ref);
  return p;
}

inline int TextWidth(const char* text) {
  int w = 0, h = 0;
  EXPECT_EQ(TTF_SizeText(font, text, &w, &h), 0) << text;
  return w;
}

// Entry box i shows exactly text: white everywhere inside but the text's ink.
inline void ExpectBoxShows(int i, const char* text) {
  const Elemento& e = nentrada[i];
  const SDL_Rect box{static_cast<Sint16>(e.x), static_cast<Sint16>(e.y), static_cast<Uint16>(e.w),
                     static_cast<Uint16>(e.h)};
  const Points want = ReferenceInk(text, e.x + 2, e.y + 2, box);
  ASSERT_FALSE(want.empty()) << text;
  EXPECT_EQ(InkOnScreen(box), want) << "box " << i << " should read \"" << text << "\"";
  int stray = 0;
  for (int y = box.y; y < box.y + box.h; ++y)
    for (int x = box.x; x < box.x + box.w; ++x)
      if (!want.count({x, y}) && Pixel(x, y) != WHITE) ++stray;
  EXPECT_EQ(stray, 0) << "box " << i << " has pixels that are neither white nor its text";
}

inline SDL_Surface* MakeSheet() {
  SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, 178, 100, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  Fill(s, {0, 0, 178, 100}, UNUSED);
  Fill(s, {0, 0, 89, 25}, UP);
  Fill(s, {89, 0, 89, 25}, DOWN);
  Fill(s, {0, 25, 89, 25}, OFF);
  Fill(s, {89, 25, 89, 25}, LIT2);
  Fill(s, {0, 75, 89, 25}, LIT3);
  Fill(s, SHEET_HOLE, CYAN);
  return s;
}

inline SDL_Surface* MakeBackground() {
  SDL_Surface* s =
      SDL_CreateRGBSurface(SDL_SWSURFACE, SCREEN_WIDTH, SCREEN_HEIGHT, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  Fill(s, {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT}, BG);
  Fill(s, BG_HOLE, CYAN);
  return s;
}

inline std::string FontFile() {
  const std::string own = std::string(ASSET_DIR) + "/seta.ttf";
  if (access(own.c_str(), R_OK) == 0) return own;
  return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

// Runs the program's own loader in a scratch working directory holding the
// fixture pictures (BMP data under the program's file names; the loader goes by
// content) and the font.
class Panel : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tolvenar-render-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);

    SDL_Surface* sheet = MakeSheet();
    SDL_Surface* back = MakeBackground();
    ASSERT_EQ(SDL_SaveBMP(sheet, "modelo1.png"), 0);
    ASSERT_EQ(SDL_SaveBMP(back, "modelo2.png"), 0);
    SDL_FreeSurface(sheet);
    SDL_FreeSurface(back);
    ASSERT_EQ(symlink(FontFile().c_str(), "seta.ttf"), 0);

    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BPP, 0);
    ASSERT_NE(screen, nullptr) << SDL_GetError();
    ASSERT_EQ(screen->format->BitsPerPixel, 32);
    ASSERT_EQ(TTF_Init(), 0);
    ASSERT_EQ(load_files(), 1);
  }

  static void TearDownTestSuite() {
    SDL_FreeSurface(background);
    SDL_FreeSurface(dots);
    background = dots = nullptr;
    SDL_Quit();
    for (const char* f : {"modelo1.png", "modelo2.png", "seta.ttf"}) unlink((dir_ + "/" + f).c_str());
    if (chdir(old_cwd_.c_str()) == 0) rmdir(dir_.c_str());
  }

 protected:
  void SetUp() override {
    ResetPanelTables();
    ClearScreen();
  }

  static inline std::string dir_;
  static inline std::string old_cwd_;
};

}  // namespace fixture
