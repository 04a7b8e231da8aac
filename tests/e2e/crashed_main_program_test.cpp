// No companion outlives its main program: the reference main program, 32-bit,
// starts the 64-bit companion in a job that ends it when the main program
// ends without closing it. Run with the reference programs under the
// companion's sibling names, as an adopter ships them.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "reference_programs.h"
#include "scenario.h"

namespace e2e {
namespace {

// How soon the companion must follow a main program that was ended by force.
constexpr DWORD kCompanionFollowsWithinMs = 2000;

// How the main program was started: by a user, or by a launcher that runs
// what it starts in a job of its own, as debuggers, schedulers and Windows 7's
// Program Compatibility Assistant do. Inside a job the main program's own
// job for the companion nests (Windows 8 and later) or, on Windows 7, needs
// the launcher's job to allow breakaway ("Nested Jobs" and
// AssignProcessToJobObject, learn.microsoft.com/windows/win32/procthread).
struct Start {
  const char* name;
  bool inLaunchersJob;
};

void PrintTo(const Start& start, std::ostream* out) { *out << start.name; }

class CrashedMainProgram : public ReferenceArrangement, public ::testing::WithParamInterface<Start> {};

TEST_P(CrashedMainProgram, CompanionEndsWithItAndTheNextStartRuns) {
  HANDLE mainProgram = nullptr;
  HANDLE companion = nullptr;
  UniqueHandle launchersJob;
  if (GetParam().inLaunchersJob) {
    launchersJob.reset(CreateJobObjectW(nullptr, nullptr));
    ASSERT_TRUE(launchersJob) << GetLastError();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ASSERT_TRUE(SetInformationJobObject(launchersJob.get(), JobObjectExtendedLimitInformation, &limits,
                                        sizeof limits))
        << GetLastError();
    std::string refusal;
    mainProgram = processes_.StartInJob(scenario_.PathOf(kMainProgramFile), launchersJob.get(), refusal);
    ASSERT_NE(mainProgram, nullptr);
    if (!refusal.empty()) GTEST_SKIP() << refusal;
    DWORD companionId = 0;
    ASSERT_NO_FATAL_FAILURE(WaitForRunningCompanion(mainProgram, companionId));
    companion = processes_.Open(companionId);
    ASSERT_NE(companion, nullptr);
  } else {
    ASSERT_NO_FATAL_FAILURE(StartMainProgramWithRunningCompanion(mainProgram, companion));
  }

  ASSERT_TRUE(TerminateProcess(mainProgram, 0xDEAD)) << GetLastError();
  ASSERT_EQ(WaitForSingleObject(mainProgram, kStepMs), WAIT_OBJECT_0) << "the terminated main program did not end";
  ASSERT_EQ(WaitForSingleObject(companion, kCompanionFollowsWithinMs), WAIT_OBJECT_0)
      << "the companion still runs " << kCompanionFollowsWithinMs << " ms after its main program ended";
  ASSERT_FALSE(MutexExists(kEscortMutexName)) << "the presence mutex outlived the companion";
  ExpectArm64CompanionEnded(kCompanionFollowsWithinMs);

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
  ExpectArm64CompanionEnded(0);
}

INSTANTIATE_TEST_SUITE_P(Starts, CrashedMainProgram,
                         ::testing::Values(Start{"ByAUser", false}, Start{"InALaunchersJob", true}),
                         [](const ::testing::TestParamInfo<Start>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
