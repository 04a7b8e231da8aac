// Where the companion's libraries come from: never a file planted beside it
// under the name of a system library, and never one of the hook library's
// dependencies from the working directory.
#include <windows.h>

#include <gtest/gtest.h>

#include "scenario.h"

namespace e2e {
namespace {

// Runs a program built beside the driver from the scenario folder to its
// end; the id of its process, or 0 when it did not run and end in time.
DWORD RunToEnd(const std::wstring& path) {
  UniqueHandle process = StartProgram(path);
  if (!process) return 0;
  if (WaitForSingleObject(process.get(), kStepMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    ReportWaitFailed("the end of the planting probe", kStepMs);
    return 0;
  }
  return GetProcessId(process.get());
}

bool LoadedPlantedLibrary(const Scenario& scenario, DWORD processId) {
  for (const LogEntry& entry : scenario.ReadLog()) {
    if (entry.processId == processId && entry.source == L"planted") return true;
  }
  return false;
}

struct BranchCase {
  const char* name;
  bool mainProgramRuns;  // the run branch; otherwise the hand-over
};

void PrintTo(const BranchCase& row, std::ostream* out) { *out << row.name; }

class PlantedLibrary : public ::testing::TestWithParam<BranchCase> {};

TEST_P(PlantedLibrary, NeverLoadsIntoTheCompanion) {
  const BranchCase& row = GetParam();
  Scenario scenario;
  scenario.PlaceHookLibrary(L"hook_ok.dll");
  scenario.PlaceFixture(L"planted_wtsapi32.dll", scenario.PathOf(L"WTSAPI32.dll"));
  scenario.PlaceFixture(L"planting_probe.exe", scenario.PathOf(L"planting_probe.exe"));

  // The plant must work on an ordinary program in the same folder, or this
  // case would prove nothing about the companion.
  const DWORD probe = RunToEnd(scenario.PathOf(L"planting_probe.exe"));
  ASSERT_NE(probe, 0u);
  if (!LoadedPlantedLibrary(scenario, probe)) {
    GTEST_SKIP() << "this platform does not load a WTSAPI32.dll found beside a program "
                    "(under Wine: run with WINEDLLOVERRIDES=wtsapi32=n,b)";
  }

  UniqueHandle mainProgramMutex;
  if (row.mainProgramRuns) mainProgramMutex = HoldMutex(kMainProgramMutexName);
  Companion& companion = scenario.Start();
  if (row.mainProgramRuns) {
    ASSERT_TRUE(scenario.WaitForHookEvent(companion.ProcessId(), L"install"))
        << "the hook was not installed";
    PostMessageW(companion.WaitForWindow(L"TEscortForm"), WM_CLOSE, 0, 0);
  }
  Companion::Ending ending = companion.WaitForEnd();
  ASSERT_TRUE(ending.exitCode.has_value()) << "the companion did not end";
  EXPECT_EQ(*ending.exitCode, 0u);
  EXPECT_TRUE(ending.boxes.empty()) << "shown: " << ::testing::PrintToString(ending.boxes.front().text);
  if (!row.mainProgramRuns) {
    EXPECT_TRUE(scenario.WaitForMainProgramStarts(1)) << "the main program was not opened";
  }
  EXPECT_FALSE(LoadedPlantedLibrary(scenario, companion.ProcessId()))
      << "the companion loaded the WTSAPI32.dll planted beside it";
}

INSTANTIATE_TEST_SUITE_P(
    Branches, PlantedLibrary,
    ::testing::Values(BranchCase{"HandOver", false}, BranchCase{"Run", true}),
    [](const ::testing::TestParamInfo<BranchCase>& info) { return std::string(info.param.name); });

struct HelperCase {
  const char* name;
  bool besideHookLibrary;  // otherwise only in the companion's working directory
};

void PrintTo(const HelperCase& row, std::ostream* out) { *out << row.name; }

class HookLibraryDependency : public ::testing::TestWithParam<HelperCase> {};

TEST_P(HookLibraryDependency, ComesFromBesideTheLibraryNeverFromTheWorkingDirectory) {
  const HelperCase& row = GetParam();
  Scenario scenario;
  scenario.PlaceHookLibrary(L"hook_needs_helper.dll");
  scenario.PlaceFixture(L"hook_helper.dll", row.besideHookLibrary
                                                ? scenario.PathOf(L"hook_helper.dll")
                                                : scenario.StartDirectory() + L"\\hook_helper.dll");
  UniqueHandle mainProgramMutex = HoldMutex(kMainProgramMutexName);

  Companion& companion = scenario.Start();
  if (row.besideHookLibrary) {
    ASSERT_TRUE(scenario.WaitForHookEvent(companion.ProcessId(), L"install"))
        << "the hook was not installed";
  } else {
    auto box = companion.WaitForMessageBox();
    ASSERT_TRUE(box.has_value()) << "no error box";
    ExpectStartupErrorBox(*box, ErrorBoxTextFor(ERROR_MOD_NOT_FOUND).c_str());
    ASSERT_TRUE(Dismiss(*box));
  }
  // It runs on, with or without its hook, until it is closed.
  HWND mainWindow = companion.WaitForWindow(L"TEscortForm");
  ASSERT_NE(mainWindow, nullptr);
  PostMessageW(mainWindow, WM_CLOSE, 0, 0);
  Companion::Ending ending = companion.WaitForEnd();
  ASSERT_TRUE(ending.exitCode.has_value()) << "the companion did not end";
  EXPECT_EQ(*ending.exitCode, 0u);
  EXPECT_TRUE(ending.boxes.empty());
  EXPECT_EQ(scenario.HookEventsOf(companion.ProcessId()),
            row.besideHookLibrary
                ? (std::vector<std::wstring>{L"loaded", L"install", L"uninstall presence-mutex=free", L"freed"})
                : std::vector<std::wstring>{});
}

INSTANTIATE_TEST_SUITE_P(
    Placements, HookLibraryDependency,
    ::testing::Values(HelperCase{"OnlyInWorkingDirectory", false}, HelperCase{"BesideHookLibrary", true}),
    [](const ::testing::TestParamInfo<HelperCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
