// How the look for other holders of a port settles its verdict from one or two passes
// through the processes: the rule that keeps a held port held.
#include <gtest/gtest.h>

#include "link/held_look.h"

namespace {

using look::Cause;
using look::Pass;
using look::Verdict;

constexpr Pass kFree{Verdict::FREE, Cause::NONE, false, {}};
constexpr Pass kFreeAsSeen{Verdict::FREE, Cause::NONE, true, {}};  // some processes hidden
constexpr Pass kHeld{Verdict::HELD, Cause::NONE, false, {}};
constexpr Pass kLate{Verdict::CANNOT_TELL, Cause::TIME, false, {}};
constexpr Pass kShort{Verdict::CANNOT_TELL, Cause::DESCRIPTORS, false, {}};

struct SettleCase {
  const char* name;
  Pass first;
  bool second_pass;  // a second pass was made (after a holder was seen)
  Pass second;
  bool exclusive;  // the port is in exclusive mode
  Verdict verdict;
  Cause cause;
};

const SettleCase kCases[] = {
    {"free", kFree, false, kFree, false, Verdict::FREE, Cause::NONE},
    {"stale_exclusive_mode_with_every_process_seen", kFree, false, kFree, true, Verdict::FREE, Cause::NONE},
    {"exclusive_mode_where_processes_were_hidden", kFreeAsSeen, false, kFree, true, Verdict::HELD, Cause::NONE},
    {"hidden_processes_without_exclusive_mode", kFreeAsSeen, false, kFree, false, Verdict::FREE, Cause::NONE},
    {"out_of_time", kLate, false, kFree, false, Verdict::CANNOT_TELL, Cause::TIME},
    {"out_of_time_in_exclusive_mode", kLate, false, kFree, true, Verdict::CANNOT_TELL, Cause::TIME},
    {"short_of_descriptors", kShort, false, kFree, false, Verdict::CANNOT_TELL, Cause::DESCRIPTORS},
    {"held_then_gone", kHeld, true, kFree, false, Verdict::FREE, Cause::NONE},
    {"held_twice", kHeld, true, kHeld, false, Verdict::HELD, Cause::NONE},
    {"held_then_a_second_pass_out_of_time", kHeld, true, kLate, false, Verdict::HELD, Cause::NONE},
    {"held_then_a_second_pass_short", kHeld, true, kShort, false, Verdict::HELD, Cause::NONE},
    {"held_and_no_second_pass", kHeld, false, kFree, false, Verdict::HELD, Cause::NONE},
    {"held_then_gone_as_far_as_seen_in_exclusive_mode", kHeld, true, kFreeAsSeen, true, Verdict::HELD,
     Cause::NONE},
};

class SettleTest : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettleTest, VerdictOfThePasses) {
  const SettleCase& c = GetParam();
  const look::Result r = look::Settle(c.first, c.second_pass ? &c.second : nullptr, c.exclusive);
  EXPECT_EQ(r.verdict, c.verdict);
  EXPECT_EQ(r.cause, c.cause);
}

INSTANTIATE_TEST_SUITE_P(HeldLook, SettleTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SettleCase>& i) { return i.param.name; });

// A held port is named as the later pass saw it; where it saw nobody by name, as the
// first; a port held only by its exclusive mode names nobody.
TEST(HeldLook, TheHolderIsNamedFromThePassThatSawIt) {
  const Pass first{Verdict::HELD, Cause::NONE, false, {100, "picocom"}};
  const Pass again{Verdict::HELD, Cause::NONE, false, {200, "minicom"}};
  const Pass unnamed{Verdict::HELD, Cause::NONE, false, {}};
  EXPECT_EQ(look::Settle(first, &again, false).holder.pid, 200);
  EXPECT_STREQ(look::Settle(first, &again, false).holder.program, "minicom");
  EXPECT_EQ(look::Settle(first, &unnamed, false).holder.pid, 100);
  EXPECT_EQ(look::Settle(first, &kLate, false).holder.pid, 100);
  EXPECT_EQ(look::Settle(first, nullptr, false).holder.pid, 100);
  EXPECT_EQ(look::Settle(kFreeAsSeen, nullptr, true).holder.pid, 0);
  EXPECT_EQ(look::Settle(first, &kFree, false).holder.pid, 0);
}

}  // namespace
