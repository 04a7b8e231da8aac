// No companion outlives its main program: the reference main program starts
// the companion in a job that ends it when the main program ends without
// closing it. Run with the reference main program and hook library under the
// companion's sibling names, as an adopter ships them.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "reference_programs.h"
#include "scenario.h"

namespace e2e {
namespace {

constexpr wchar_t kMainProgramWindowClass[] = TAVREL_BASE_NAME L"MainProgram";
// How soon the companion must follow a main program that was ended by force.
constexpr DWORD kCompanionFollowsWithinMs = 2000;

class CrashedMainProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring bin = BuildBinDirectory();
    for (const wchar_t* name : {kMainProgramFile, kHookLibraryFile}) {
      ASSERT_TRUE(CopyFileW((bin + L"\\" + name).c_str(), scenario_.PathOf(name).c_str(), FALSE))
          << "cannot place the reference " << ::testing::PrintToString(std::wstring(name)) << ": "
          << GetLastError();
    }
    hook_.emplace(scenario_.PathOf(kHookLibraryFile));
  }

  // Starts the reference main program and waits until the companion it
  // started runs: it holds the presence mutex, has its window and hosts the hook.
  void StartMainProgramWithRunningCompanion(HANDLE& mainProgram, DWORD& companionId) {
    mainProgram = processes_.Start(scenario_.PathOf(kMainProgramFile));
    ASSERT_NE(mainProgram, nullptr);
    WaitFor("a companion of the main program hosting the hook", [&] {
      companionId = WindowProcessId(FindWindowW(L"TEscortForm", nullptr));
      return (companionId != 0 && hook_->InstallerProcessId() == companionId) || HasEnded(mainProgram);
    });
    ASSERT_FALSE(HasEnded(mainProgram)) << "the main program ended";
    ASSERT_NE(companionId, 0u) << "no companion window";
    ASSERT_EQ(hook_->InstallerProcessId(), companionId) << "the companion does not host the hook";
    ASSERT_TRUE(MutexExists(kEscortMutexName)) << "no presence mutex";
  }

  Scenario scenario_{Layout{kCompanionFile, L"", kCompanionFile, L""}};
  std::optional<ReferenceHook> hook_;
  Processes processes_;  // after the hook: the library is freed once they are gone
};

TEST_F(CrashedMainProgram, CompanionEndsWithItAndTheNextStartRuns) {
  HANDLE mainProgram = nullptr;
  DWORD companionId = 0;
  ASSERT_NO_FATAL_FAILURE(StartMainProgramWithRunningCompanion(mainProgram, companionId));
  HANDLE companion = processes_.Open(companionId);
  ASSERT_NE(companion, nullptr);

  ASSERT_TRUE(TerminateProcess(mainProgram, 0xDEAD)) << GetLastError();
  ASSERT_EQ(WaitForSingleObject(mainProgram, kStepMs), WAIT_OBJECT_0) << "the terminated main program did not end";
  ASSERT_EQ(WaitForSingleObject(companion, kCompanionFollowsWithinMs), WAIT_OBJECT_0)
      << "the companion still runs " << kCompanionFollowsWithinMs << " ms after its main program ended";
  ASSERT_FALSE(MutexExists(kEscortMutexName)) << "the presence mutex outlived the companion";

  // Nothing is left to make the next companion hand over instead of running.
  HANDLE nextMainProgram = nullptr;
  DWORD nextCompanionId = 0;
  ASSERT_NO_FATAL_FAILURE(StartMainProgramWithRunningCompanion(nextMainProgram, nextCompanionId));
  EXPECT_NE(nextCompanionId, companionId);
  HANDLE nextCompanion = processes_.Open(nextCompanionId);
  ASSERT_NE(nextCompanion, nullptr);

  // A normal end still closes the companion, which uninstalls the hook.
  PostMessageW(FindWindowW(kMainProgramWindowClass, nullptr), WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(nextMainProgram, kStepMs), WAIT_OBJECT_0)
      << "the main program did not end";
  ASSERT_TRUE(HasEnded(nextCompanion)) << "the main program ended before its companion";
  DWORD exitCode = STILL_ACTIVE;
  GetExitCodeProcess(nextCompanion, &exitCode);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(hook_->InstallerProcessId(), 0u) << "the hook was not uninstalled";
}

}  // namespace
}  // namespace e2e
