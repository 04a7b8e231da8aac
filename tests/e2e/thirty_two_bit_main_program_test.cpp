// The arrangement adopters ship: the reference main program, 32-bit, hooks
// the 32-bit processes with its own Tavrel.dll and starts the 64-bit
// companion, which hosts Tavrel.x64.dll for the 64-bit processes. A 32-bit
// program cannot load a 64-bit library: that is what the companion is for.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Platform.h"
#include "reference_programs.h"
#include "scenario.h"

namespace e2e {
namespace {

constexpr int kWindows = 5;

// The process that created this one; 0 when the system's list lacks it.
DWORD ParentOf(DWORD processId) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const UniqueHandle owned(snapshot);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == processId) return entry.th32ParentProcessID;
  }
  return 0;
}

std::wstring ImagePathOf(HANDLE process) {
  wchar_t path[MAX_PATH * 2] = L"";
  DWORD size = ARRAYSIZE(path);
  if (!QueryFullProcessImageNameW(process, 0, path, &size)) return L"";
  return std::wstring(path, size);
}

bool SamePathText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

// Every call a build of the hook counted for a maker's windows, wherever
// the platform made it.
struct Counted {
  long own = 0;         // the main program's 32-bit hook
  long companions = 0;  // the companion's 64-bit hook
};

class ThirtyTwoBitMainProgram : public ReferenceArrangement {
 protected:
  Counted CountWindowsOf(const wchar_t* maker) {
    const TavrelHookSlot ownBefore = hook_->Slot(TAVREL_HOOK_32_BIT);
    const TavrelHookSlot companionsBefore = hook_->Slot(TAVREL_HOOK_64_BIT);
    EXPECT_EQ(MakeWindows(maker, kWindows), std::optional<DWORD>(kWindows)) << ::testing::PrintToString(maker);
    const TavrelHookSlot ownAfter = hook_->Slot(TAVREL_HOOK_32_BIT);
    const TavrelHookSlot companionsAfter = hook_->Slot(TAVREL_HOOK_64_BIT);
    return {TavrelHookSlotCalls(&ownAfter) - TavrelHookSlotCalls(&ownBefore),
            TavrelHookSlotCalls(&companionsAfter) - TavrelHookSlotCalls(&companionsBefore)};
  }

  // Closes the main program's window as a user would; it closes its companion.
  void CloseMainProgram(HANDLE mainProgram, HANDLE companion) {
    const auto windows = TopLevelWindowsOf(GetProcessId(mainProgram), kMainProgramWindowClass);
    ASSERT_EQ(windows.size(), 1u) << "no window of the main program";
    PostMessageW(windows.front(), WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(mainProgram, kStepMs), WAIT_OBJECT_0) << "the main program did not end";
    EXPECT_EQ(ExitCodeOf(mainProgram), 0u);
    ASSERT_TRUE(HasEnded(companion)) << "the main program ended before its companion";
    EXPECT_EQ(ExitCodeOf(companion), 0u);
    EXPECT_EQ(hook_->InstallerProcessId(), 0u) << "the companion's hook was not uninstalled";
    EXPECT_EQ(hook_->OwnInstallerProcessId(), 0u) << "the main program's hook was not uninstalled";
    EXPECT_FALSE(MutexExists(kEscortMutexName)) << "the presence mutex outlived the companion";
    // It closed both before it ended.
    ExpectArm64CompanionEnded(0);
  }
};

// Wine calls no hook of the other bitness, nor any after one in the chain
// (examples/main/Platform.h): asserted as the known gap it is, so that the
// day it closes this case says so.
void ExpectKnownGap(const char* what, long counted) {
  EXPECT_EQ(counted, 0) << "Wine " << WineVersion() << " now calls hooks of the other bitness (" << what
                        << " counted " << counted << "): the known gap has closed; update "
                        << "examples/main/Platform.h, the demo and the adopters' guide";
  std::printf("known platform gap: on Wine %s %s counted %ld of %d windows; Windows documents calling it on "
              "the thread that installed it\n",
              WineVersion(), what, counted, kWindows);
}

// Windows calls a hook of the other bitness on the thread that installed it
// (examples/main/Platform.h cites the page), so each hook is called for
// every window; the reference hook counts each call wherever it is made.
TEST_F(ThirtyTwoBitMainProgram, EachHookCountsTheProcessesOfItsBitness) {
  HANDLE mainProgram = nullptr;
  HANDLE companion = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartMainProgramWithRunningCompanion(mainProgram, companion));
  const bool otherBitnessCalled = PlatformCallsHooksOfTheOtherBitness();

  // Both installed, the companion's last, so first in the chain.
  const Counted windows64 = CountWindowsOf(kWindowMaker64);
  EXPECT_GE(windows64.companions, kWindows) << "the companion's hook, for the windows of a 64-bit process";
  if (otherBitnessCalled) {
    EXPECT_GE(windows64.own, kWindows) << "the main program's hook, for the windows of a 64-bit process";
  } else {
    ExpectKnownGap("the main program's 32-bit hook, beside the companion's, for a 64-bit process,", windows64.own);
  }
  const Counted windows32 = CountWindowsOf(kWindowMaker32);
  if (otherBitnessCalled) {
    EXPECT_GE(windows32.own, kWindows) << "the main program's hook, for the windows of a 32-bit process";
    EXPECT_GE(windows32.companions, kWindows) << "the companion's hook, for the windows of a 32-bit process";
  } else {
    ExpectKnownGap("the main program's 32-bit hook, after the companion's, for a 32-bit process,", windows32.own);
    ExpectKnownGap("the companion's 64-bit hook, for a 32-bit process,", windows32.companions);
  }

  // The companion closed by someone else: the main program's hook is alone.
  PostMessageW(FindWindowW(L"TEscortForm", kEscortCaption), WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(companion, kStepMs), WAIT_OBJECT_0) << "the companion did not end";
  EXPECT_EQ(ExitCodeOf(companion), 0u);
  EXPECT_GE(CountWindowsOf(kWindowMaker32).own, kWindows)
      << "the main program's hook, alone, for the windows of a 32-bit process";
  const long alone64 = CountWindowsOf(kWindowMaker64).own;
  if (otherBitnessCalled) {
    EXPECT_GE(alone64, kWindows) << "the main program's hook, alone, for the windows of a 64-bit process";
  } else {
    ExpectKnownGap("the main program's 32-bit hook, alone, for a 64-bit process,", alone64);
  }
  ASSERT_NO_FATAL_FAILURE(CloseMainProgram(mainProgram, companion));
}

TEST_F(ThirtyTwoBitMainProgram, ClosingTheMainProgramClosesTheCompanion) {
  HANDLE mainProgram = nullptr;
  HANDLE companion = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartMainProgramWithRunningCompanion(mainProgram, companion));
  ASSERT_NO_FATAL_FAILURE(CloseMainProgram(mainProgram, companion));
}

// A second companion opens the 32-bit main program, which finds its running
// copy and ends; the first companion hosts on.
TEST_F(ThirtyTwoBitMainProgram, SecondCompanionHandsOverAndTheFirstHostsOn) {
  HANDLE mainProgram = nullptr;
  HANDLE companion = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartMainProgramWithRunningCompanion(mainProgram, companion));

  Companion& second = scenario_.Start();
  const Companion::Ending ending = second.WaitForEnd();
  ASSERT_TRUE(ending.exitCode.has_value()) << "the second companion did not end";
  EXPECT_EQ(*ending.exitCode, 0u);
  EXPECT_TRUE(ending.boxes.empty()) << "shown: " << ::testing::PrintToString(ending.boxes.front().text);
  // It and the main program it opened, which ended, having found this one.
  SKIP_UNLESS_SCENARIO_JOB_HOLDS(scenario_);
  EXPECT_TRUE(WaitFor("the second companion to open the main program",
                      [&] { return scenario_.ProcessesStarted() == 2; }));
  EXPECT_FALSE(HasEnded(mainProgram)) << "the running main program ended";
  EXPECT_FALSE(HasEnded(companion)) << "the first companion ended";
  EXPECT_EQ(hook_->InstallerProcessId(), GetProcessId(companion)) << "the first companion no longer hosts the hook";
  ASSERT_NO_FATAL_FAILURE(CloseMainProgram(mainProgram, companion));
}

// Started alone, the companion asks the shell to open the main program: the
// 32-bit one beside it, which starts its own companion.
TEST_F(ThirtyTwoBitMainProgram, CompanionStartedAloneOpensIt) {
  Companion& alone = scenario_.Start();
  const Companion::Ending ending = alone.WaitForEnd();
  ASSERT_TRUE(ending.exitCode.has_value()) << "the companion started alone did not end";
  EXPECT_EQ(*ending.exitCode, 0u);
  EXPECT_TRUE(ending.boxes.empty()) << "shown: " << ::testing::PrintToString(ending.boxes.front().text);

  DWORD mainProgramId = 0;
  DWORD companionId = 0;
  ASSERT_TRUE(WaitFor("the main program it opened, with a companion hosting the hook", [&] {
    mainProgramId = WindowProcessId(FindWindowW(kMainProgramWindowClass, nullptr));
    companionId = WindowProcessId(FindWindowW(L"TEscortForm", kEscortCaption));
    return mainProgramId != 0 && companionId != 0 && hook_->InstallerProcessId() == companionId;
  }));
  HANDLE mainProgram = processes_.Open(mainProgramId);
  HANDLE companion = processes_.Open(companionId);
  ASSERT_NE(mainProgram, nullptr);
  ASSERT_NE(companion, nullptr);
  EXPECT_EQ(ParentOf(mainProgramId), alone.ProcessId()) << "not opened by the companion started alone";
  EXPECT_TRUE(SamePathText(ImagePathOf(mainProgram), scenario_.PathOf(kMainProgramFile)))
      << "opened " << ::testing::PrintToString(ImagePathOf(mainProgram));
  EXPECT_TRUE(IsThirtyTwoBit(mainProgram)) << "the main program it opened is not 32-bit";
  EXPECT_EQ(hook_->OwnInstallerProcessId(), mainProgramId) << "the main program's own hook is not installed";
  ASSERT_NO_FATAL_FAILURE(CloseMainProgram(mainProgram, companion));
}

}  // namespace
}  // namespace e2e
