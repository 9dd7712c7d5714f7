// The port search over a table of test names: symlinks to radio-sim pseudo-terminals,
// or names that do not exist. A silent port costs about 4.2 s, so the slow scenarios
// are few and each runs as its own test.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "link_fixtures.h"
#include "radio_sim.h"

namespace {

struct Candidate {
  bool sim;                       // false: a name that does not exist
  std::vector<std::string> opts;  // radio-sim options
  bool opened;                    // whether the search is to open it at all
};

const Candidate kMissing = {false, {}, false};
const Candidate kAnswering = {true, {}, true};

struct SearchCase {
  const char* name;
  std::vector<Candidate> candidates;
  int found;       // index, or -1
  int64_t min_ms;  // the waits the search itself makes before it returns
};

const SearchCase kSearchCases[] = {
    {"none_can_be_opened", {kMissing, kMissing, kMissing}, -1, 0},
    {"missing_silent_answering", {kMissing, {true, {"--silent"}, true}, kAnswering}, 2, 5000},
    {"ok_with_more_text_but_not_split_letters",
     {{true, {"--ok-reply", "O\\nK\\n"}, true}, {true, {"--ok-reply", "OKAY v1\\r\\n"}, true}},
     1,
     5000},
    {"lines_before_ok_ignored", {{true, {"--pre-lines", "3"}, true}}, 0, 900},
    // The second half comes after the first pass has ended and is read by a later one.
    {"answer_straddling_passes", {{true, {"--split-ok", "1000"}, true}}, 0, 1500},
    {"late_answer_missed", {{true, {"--ok-delay", "4500"}, true}, kAnswering}, 1, 5000},
    {"two_answering_lower_wins", {kAnswering, {true, {}, false}}, 0, 900},
    // Each pass reads for a bounded time, so a port that never pauses is given up.
    {"chattering_port_given_up", {{true, {"--flood", "--ok-reply", "NO\\r\\n"}, true}, kAnswering}, 1, 6000},
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchTest, FindsTheFirstPortThatAnswers) {
  const SearchCase& sc = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<std::string> names;
  std::vector<std::unique_ptr<RadioSim>> sims;
  for (size_t i = 0; i < sc.candidates.size(); ++i) {
    names.push_back(dir / ("port" + std::to_string(i)));
    if (sc.candidates[i].sim) {
      sims.push_back(std::make_unique<RadioSim>(names.back(), dir / ("sim" + std::to_string(i) + ".log"),
                                                sc.candidates[i].opts));
      ASSERT_TRUE(sims.back()->ok()) << "radio-sim did not start for candidate " << i;
      // The search gives each port its settings back as it closes it, and a new pseudo-
      // terminal echoes: a flood would bounce back in the instant before the close.
      const auto& o = sc.candidates[i].opts;
      if (std::find(o.begin(), o.end(), "--flood") != o.end()) MakeRaw(names.back());
    } else {
      sims.push_back(nullptr);
    }
  }
  std::vector<const char*> table;
  for (auto& n : names) table.push_back(n.c_str());

  CloseRs232();
  StdoutCapture out;
  const uint32_t t0 = LinkTicks();
  int found = SearchPortIn(table.data(), static_cast<int>(table.size()));
  int64_t took = LinkTicks() - t0;
  std::string console = out.Stop();
  RecordProperty("search_ms", std::to_string(took));

  EXPECT_EQ(found, sc.found);
  EXPECT_EQ(portHandle, serial::NO_PORT) << "the search left a port open";
  EXPECT_GE(took, sc.min_ms);

  std::string expected;
  size_t tried = sc.found >= 0 ? static_cast<size_t>(sc.found) + 1 : sc.candidates.size();
  for (size_t i = 0; i < tried; ++i)
    if (sc.candidates[i].sim) expected += "YES " + names[i] + "\n";
  expected += sc.found >= 0 ? "Radio found at " + names[static_cast<size_t>(sc.found)] + "\n"
                            : std::string("Radio no found \n");
  EXPECT_EQ(console, expected);

  for (size_t i = 0; i < sims.size(); ++i) {
    if (!sims[i]) continue;
    SCOPED_TRACE("candidate " + std::to_string(i));
    if (!sc.candidates[i].opened) {
      EXPECT_EQ(sims[i]->Kinds().find("OPEN"), std::string::npos) << "a later candidate was opened";
      continue;
    }
    EXPECT_TRUE(sims[i]->WaitFor("CLOSE")) << "port not closed: " << sims[i]->Kinds();
    std::vector<std::string> rx;
    int64_t first_rx = -1;
    for (const SimEvent& e : sims[i]->Events()) {
      if (e.kind != "RX") continue;
      if (first_rx < 0) first_rx = e.ms;
      rx.push_back(e.text);
    }
    // Two empty lines, then the wake-up, and nothing else.
    EXPECT_EQ(rx, (std::vector<std::string>{"", "", "RADIO1="}));
    // The port is left to settle before the first line goes out. The log stamps the
    // same monotonic milliseconds as LinkTicks, in 64 bits: compare wrap-safe.
    EXPECT_GE(static_cast<int32_t>(static_cast<uint32_t>(first_rx) - t0), 500);
  }
}

// The search's table is the platform's list of names, as it stands, in its order.
TEST(SearchTable, IsTheListOfNames) {
  std::ifstream list(PORT_NAMES);
  ASSERT_TRUE(list) << PORT_NAMES;
  std::vector<std::string> names;
  for (std::string name; std::getline(list, name);) names.push_back(name);
  EXPECT_EQ(std::vector<std::string>(portNames, portNames + NUM_PORTS), names);
}

INSTANTIATE_TEST_SUITE_P(Link, SearchTest, ::testing::ValuesIn(kSearchCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
