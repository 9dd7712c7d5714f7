// Every in-process test draws on SDL's in-memory display and needs no sound device, and a
// test whose suite failed its set-up fails instead of being skipped.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// GoogleTest skips every test of a suite whose SetUpTestSuite failed, and a skip passes
// for success in ctest; each such test is failed here instead, saying why.
class FailedSuiteSetUp : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (suite != nullptr && suite->ad_hoc_test_result().Failed())
      ADD_FAILURE() << test.test_suite_name() << "'s set-up (SetUpTestSuite) failed; see above";
  }
};

struct TestEnvironment {
  TestEnvironment() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailedSuiteSetUp);
  }
} const test_environment;

}  // namespace
