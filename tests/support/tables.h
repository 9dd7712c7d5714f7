// The panel tables as start-up leaves them: zeroed static storage, then the fills.
#pragma once
#include <algorithm>
#include <iterator>

#include "panel/panel.h"

// The rows of each table before its end marker: MEMORY is the last button, the signal
// box the last box, the mute light the last light, and the two labels FRECUENCY and Signal.
constexpr int kButtons = B_MEMORY + 1;
constexpr int kBoxes = E_SIGNAL + 1;
constexpr int kLights = L_MUTE + 1;
constexpr int kLabels = 2;

inline void ResetPanelTables() {
  std::fill(std::begin(nboton), std::end(nboton), Elemento{});
  std::fill(std::begin(nentrada), std::end(nentrada), Elemento{});
  std::fill(std::begin(nluz), std::end(nluz), Elemento{});
  std::fill(std::begin(ntexto), std::end(ntexto), Elemento{});
  FillPanelTables();
}
