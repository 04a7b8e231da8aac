// Many companions started at the same moment beside a running main program,
// round after round: exactly one runs each time.
//
// Long run (20 rounds instead of 3), outside ctest's time limit:
//   TAVREL_LONG_RUN=1 scripts/wine-run build/bin/tavrel_e2e.exe --gtest_filter='StartRace.*'
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "scenario.h"

namespace e2e {
namespace {

constexpr int kCompanionsPerRound = 16;
// Sixteen companions starting at once on a busy machine take longer to
// decide than one.
constexpr DWORD kRoundDecidedMs = 30000;

std::string FateOf(const Scenario& scenario, const Companion& loser, size_t boxes) {
  std::ostringstream fate;
  fate << "loser " << loser.ProcessId() << ": exit code " << ::testing::PrintToString(loser.ExitCode()) << ", "
       << boxes << " box(es), " << scenario.MainProgramStartsBy(loser.ProcessId()).size()
       << " main-program start(s) by it in the log";
  return fate.str();
}

TEST(StartRace, EachRoundExactlyOneOfSixteenRunsAndLeavesNoPresenceBehind) {
  const int rounds = Repetitions(3, 20);
  Scenario scenario;
  scenario.PlaceHookLibrary(L"hook_ok.dll");
  UniqueHandle mainProgramMutex = HoldMutex(kMainProgramMutexName);

  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round << " of " << rounds);
    const size_t mainProgramStartsBefore = scenario.MainProgramStarts().size();
    const DWORD processesBefore = scenario.ProcessesStarted();
    std::vector<Companion*> companions = scenario.StartTogether(kCompanionsPerRound);

    // Decided when every companion has ended or runs with its main window and
    // no box; the losers' boxes are read and dismissed as they come.
    std::map<DWORD, std::vector<MessageBoxView>> boxesOf;
    std::vector<Companion*> running;
    bool decided = WaitFor("every companion of the round to end or run", [&] {
      bool undecided = false;
      running.clear();
      for (Companion* companion : companions) {
        if (!companion->IsRunning()) continue;
        if (auto box = FindMessageBox(companion->ProcessId())) {
          boxesOf[companion->ProcessId()].push_back(*box);
          Dismiss(*box);
          undecided = true;
        } else if (companion->Window(L"TEscortForm")) {
          running.push_back(companion);
        } else {
          undecided = true;
        }
      }
      return !undecided;
    }, kRoundDecidedMs);
    ASSERT_TRUE(decided) << "still undecided: "
                         << std::count_if(companions.begin(), companions.end(),
                                          [](Companion* c) { return c->IsRunning(); })
                         << " running";
    ASSERT_EQ(running.size(), 1u) << "companions running side by side";
    Companion* survivor = running.front();

    // Each loser either saw the survivor's presence and handed over, or lost
    // the race for the creation and showed the box. A hand-over creates the
    // main program, which logs the loser as the process that started it.
    std::vector<const Companion*> handedOver;
    for (Companion* loser : companions) {
      if (loser != survivor && boxesOf[loser->ProcessId()].empty()) handedOver.push_back(loser);
    }
    // The job counts every process created in it, whether or not it ran: the
    // round's companions and the main programs their hand-overs created.
    SKIP_UNLESS_SCENARIO_JOB_HOLDS(scenario);
    const size_t created = scenario.ProcessesStarted() - processesBefore - kCompanionsPerRound;
    EXPECT_EQ(created, handedOver.size()) << "main programs created by the round's hand-overs";
    PollUntil(Deadline(kStepMs), [&] {
      return std::all_of(handedOver.begin(), handedOver.end(), [&](const Companion* loser) {
        return !scenario.MainProgramStartsBy(loser->ProcessId()).empty();
      });
    });
    size_t lostByWine = 0;
    for (Companion* loser : companions) {
      if (loser == survivor) continue;
      const std::vector<MessageBoxView>& boxes = boxesOf[loser->ProcessId()];
      SCOPED_TRACE(FateOf(scenario, *loser, boxes.size()));
      EXPECT_EQ(loser->ExitCode(), std::optional<DWORD>(0));
      EXPECT_TRUE(scenario.HookEventsOf(loser->ProcessId()).empty()) << "a loser loaded the hook";
      if (!boxes.empty()) {
        ASSERT_EQ(boxes.size(), 1u);
        ExpectStartupErrorBox(boxes[0], L"Mutex already exists");
        EXPECT_TRUE(scenario.MainProgramStartsBy(loser->ProcessId()).empty()) << "a loser with a box handed over";
        continue;
      }
      const size_t starts = scenario.MainProgramStartsBy(loser->ProcessId()).size();
      // A main program that Wine lost while it started (see Scenario::Launch)
      // was created, so the job counted it, but never ran to log its start.
      if (starts == 0 && created == handedOver.size()) {
        ++lostByWine;
        std::printf("note: the main program loser %lu created never ran: Wine lost it while it started\n",
                    loser->ProcessId());
        continue;
      }
      EXPECT_EQ(starts, 1u) << "a quiet loser did not hand over";
    }
    // Wine loses about one creation in 15,500: more than one in a round, such
    // as every hand-over opening a program that never logs, is not Wine's doing.
    EXPECT_LE(lostByWine, 1u) << "main programs created that never ran";
    EXPECT_EQ(scenario.MainProgramStarts().size(), mainProgramStartsBefore + handedOver.size() - lostByWine);

    ASSERT_TRUE(scenario.WaitForHookEvent(survivor->ProcessId(), L"install"));
    EXPECT_EQ(scenario.HookEventsOf(survivor->ProcessId()), (std::vector<std::wstring>{L"loaded", L"install"}));
    EXPECT_TRUE(MutexExists(kEscortMutexName));

    PostMessageW(survivor->Window(L"TEscortForm"), WM_CLOSE, 0, 0);
    Companion::Ending ending = survivor->WaitForEnd();
    ASSERT_TRUE(ending.exitCode.has_value()) << "the survivor did not end";
    EXPECT_EQ(*ending.exitCode, 0u);
    EXPECT_TRUE(ending.boxes.empty());
    EXPECT_EQ(scenario.HookEventsOf(survivor->ProcessId()),
              (std::vector<std::wstring>{L"loaded", L"install", L"uninstall presence-mutex=free", L"freed"}));
    ASSERT_FALSE(MutexExists(kEscortMutexName)) << "the presence mutex outlived the round";
  }
}

}  // namespace
}  // namespace e2e
