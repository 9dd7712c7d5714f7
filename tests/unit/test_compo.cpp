// The panel tables' end markers and the button hit test.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "panel/panel.h"
#include "support/tables.h"

namespace {

class Compo : public ::testing::Test {
 protected:
  void SetUp() override { ResetPanelTables(); }
};

struct Table {
  const char* name;
  const Elemento* rows;
  int slots;
  int marker;
};

TEST_F(Compo, EachTableEndsAtItsMarkerAndLeavesLaterSlotsZero) {
  const Table kTables[] = {
      {"nboton", nboton, NBOTON_SLOTS, kButtons},
      {"nentrada", nentrada, NENTRADA_SLOTS, kBoxes},
      {"nluz", nluz, NLUZ_SLOTS, kLights},
      {"ntexto", ntexto, NTEXTO_SLOTS, kLabels},
  };
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.name);
    for (int i = 0; i < t.marker; ++i) {
      EXPECT_GT(t.rows[i].tipo, 0) << "row " << i;
      EXPECT_NE(t.rows[i].texto, nullptr) << "row " << i;
      EXPECT_EQ(t.rows[i].estado, 0) << "row " << i;
    }
    const Elemento& m = t.rows[t.marker];
    EXPECT_EQ(m.tipo, K_END);
    EXPECT_EQ(m.texto, nullptr);
    EXPECT_EQ(m.x | m.y | m.w | m.h | m.estado, 0);
    for (int i = t.marker + 1; i < t.slots; ++i) EXPECT_EQ(t.rows[i].tipo, 0) << "slot " << i;
  }
}

TEST_F(Compo, HitAreaIsTheOpenRectangle) {
  struct Case {
    int x, y, want;
  } const kCases[] = {
      {24, 346, -1},         // top-left pixel of EXIT
      {25, 347, 0},          // first pixel inside
      {113, 377, 0},         // last pixel inside
      {114, 377, -1},        // right edge
      {113, 378, -1},        // bottom edge
      {50, 375, 0},          // EXIT's hit area is 32 high, its image 25
      {121, 209, 1},         // ">"
      {120, 220, -1},        // left edge of ">"
      {322, 100, -1},        // gap between M1 and M6
      {150, 310, -1},        // memory light: not a button
      {60, 100, -1},         // entry box 0: not a button
      {209, 304, B_MEMORY},  // last pixel of MEMORY
      {413, 344, B_M10},     // last pixel of M10
      {0, 0, -1},           {-5, -5, -1},
  };
  for (const auto& c : kCases) EXPECT_EQ(DetecBotones(c.x, c.y), c.want) << "(" << c.x << "," << c.y << ")";
}

TEST_F(Compo, EveryButtonIsFoundAtItsCentre) {
  for (int i = 0; i < kButtons; ++i) {
    const Elemento& b = nboton[i];
    EXPECT_EQ(DetecBotones(b.x + b.w / 2, b.y + b.h / 2), i) << b.texto;
  }
}

TEST_F(Compo, HiddenRowIsPassedOver) {
  nboton[B_UP].estado = HIDDEN;
  EXPECT_EQ(DetecBotones(121, 209), -1);
  EXPECT_EQ(DetecBotones(30, 215), B_DOWN);  // the scan goes on past the hidden row
  nboton[B_UP].estado = 0;
  EXPECT_EQ(DetecBotones(121, 209), B_UP);
}

TEST_F(Compo, HiddenRowUncoversAnOverlappingLaterRow) {
  nboton[kButtons] = nboton[B_EXIT];
  nboton[kButtons].texto = "OVERLAP";
  nboton[kButtons + 1].tipo = K_END;
  EXPECT_EQ(DetecBotones(50, 360), B_EXIT);  // first match wins
  nboton[B_EXIT].estado = HIDDEN;
  EXPECT_EQ(DetecBotones(50, 360), kButtons);
}

TEST_F(Compo, ScanStopsAtTheMarkerOrAtTheLastSlot) {
  nboton[kButtons + 1] = {K_BUTTON, "PAST_END", 0, 0, 400, 200, 80};  // after the marker: never read
  EXPECT_EQ(DetecBotones(100, 420), -1);

  nboton[kButtons].tipo = K_BUTTON;  // no marker at all: the scan runs to the last slot and no further
  nboton[kButtons + 1] = Elemento{};
  nboton[NBOTON_SLOTS - 1] = {K_BUTTON, "LAST_SLOT", 0, 0, 400, 200, 80};
  EXPECT_EQ(DetecBotones(100, 420), NBOTON_SLOTS - 1);
  EXPECT_EQ(DetecBotones(440, 470), -1);
}

}  // namespace
