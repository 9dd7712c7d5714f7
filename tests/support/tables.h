// The panel tables as start-up leaves them: zeroed static storage, then the fills.
#pragma once
#include <algorithm>
#include <iterator>

#include "panel/panel.h"

inline void ResetPanelTables() {
  std::fill(std::begin(nboton), std::end(nboton), Elemento{});
  std::fill(std::begin(nentrada), std::end(nentrada), Elemento{});
  std::fill(std::begin(nluz), std::end(nluz), Elemento{});
  std::fill(std::begin(ntexto), std::end(ntexto), Elemento{});
  IniTablas();
}
