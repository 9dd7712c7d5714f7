/*
 * Opens each candidate port in turn, sends the wake-up and listens for a line beginning with the
 * OK reply, until one answers or stopStartUp is set.
 */
#include "link/port.h"

#include <cstdio>
#include <cstring>

#include "messages/messages.h"
#include "module/words.h"

namespace {
constexpr uint32_t SETTLE_MS = 500;  // after the open, before the wake-up
constexpr uint32_t PASS_WAIT_MS = 300;
// Each pass waits 300 ms and drains for up to 250 ms, so a candidate has about 5.5 s to answer.
constexpr int PASSES = 10;

bool IsOk(const char* line) {
  return std::strncmp(line, radiomod::kOkReply, sizeof radiomod::kOkReply - 1) == 0;
}
}  // namespace


int SearchPort() { return SearchPortIn(portNames, NUM_PORTS); }

int SearchPortIn(const char* const* table, int count) {
  for (int i = 0; i < count && !stopStartUp; ++i) {
    portName = table[i];
    if (IniRs232() != 0) {
      // IniRs232 leaves the port open when reading its settings fails.
      CloseRs232();
      continue;
    }
    LinkPause(SETTLE_MS);
    if (stopStartUp) {
      CloseRs232();
      break;
    }
    PrintPort("\n\n");
    PrintPort(radiomod::kWakeLine);
    // Drops a partial line left by the previous candidate, which would otherwise prefix this one's
    // reply.
    ContadorI = 0;

    for (int pass = 0; pass < PASSES && !stopStartUp; ++pass) {
      LinkPause(PASS_WAIT_MS);
      // Bounded, so a port that chatters without pause cannot keep the search going.
      const uint32_t deadline = DrainDeadline();
      while (ReadPort(deadline) == 1) {
        if (IsOk(VARI)) {
          printf(msg::kRadioFound, table[i]);
          // portName keeps this name, so a later IniRs232 reopens the port found.
          CloseRs232();
          return i;
        }
      }
    }
    CloseRs232();
  }
  if (stopStartUp) return -1;
  printf(msg::kNoRadioFound);
  return -1;
}
