// No companion outlives its main program: the reference main program, 32-bit,
// starts the 64-bit companion in a job that ends it when the main program
// ends without closing it. Run with the reference programs under the
// companion's sibling names, as an adopter ships them.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "reference_programs.h"
#include "scenario.h"

namespace e2e {
namespace {

// How soon the companion must follow a main program that was ended by force.
constexpr DWORD kCompanionFollowsWithinMs = 2000;

class CrashedMainProgram : public ReferenceArrangement {};

TEST_F(CrashedMainProgram, CompanionEndsWithItAndTheNextStartRuns) {
  HANDLE mainProgram = nullptr;
  HANDLE companion = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartMainProgramWithRunningCompanion(mainProgram, companion));

  ASSERT_TRUE(TerminateProcess(mainProgram, 0xDEAD)) << GetLastError();
  ASSERT_EQ(WaitForSingleObject(mainProgram, kStepMs), WAIT_OBJECT_0) << "the terminated main program did not end";
  ASSERT_EQ(WaitForSingleObject(companion, kCompanionFollowsWithinMs), WAIT_OBJECT_0)
      << "the companion still runs " << kCompanionFollowsWithinMs << " ms after its main program ended";
  ASSERT_FALSE(MutexExists(kEscortMutexName)) << "the presence mutex outlived the companion";

  // Nothing is left to make the next companion hand over instead of running.
  HANDLE nextMainProgram = nullptr;
  HANDLE nextCompanion = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartMainProgramWithRunningCompanion(nextMainProgram, nextCompanion));
  EXPECT_NE(GetProcessId(nextCompanion), GetProcessId(companion));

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
