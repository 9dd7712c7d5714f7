#include "link/held_look.h"

namespace look {

Result Settle(Pass first, const Pass* second, bool exclusive) {
  Pass seen = first;
  if (first.verdict == Verdict::HELD) {
    if (second == nullptr || second->verdict != Verdict::FREE) {
      // Named as the later pass saw it, when it saw it by name.
      const Who& who = second != nullptr && second->holder.pid != 0 ? second->holder : first.holder;
      return {Verdict::HELD, Cause::NONE, who};
    }
    seen = *second;
  }
  // The flag outlives a holder that ended without clearing it, so it counts only where
  // some holder could have been hidden.
  if (seen.verdict == Verdict::FREE && seen.hidden && exclusive) return {Verdict::HELD, Cause::NONE, {}};
  return {seen.verdict, seen.cause, {}};
}

}  // namespace look
