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

class ThirtyTwoBitMainProgram : public ReferenceArrangement {
 protected:
  // Windows made by the 32-bit maker, as the main program's own hook counted them.
  long OwnHookCountsWindowsOf32BitProcess() {
    const auto before = ReadOwnHook();
    const auto made = MakeWindows(kWindowMaker32, kWindows);
    const auto after = ReadOwnHook();
    EXPECT_EQ(made, std::optional<DWORD>(kWindows)) << "the 32-bit window maker";
    return before && after ? after->windowCreations - before->windowCreations : -1;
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
    EXPECT_FALSE(MutexExists(kEscortMutexName)) << "the presence mutex outlived the companion";
  }
};

// Each hook counts the windows of its own bitness. Both at once is the
// platform's doing, not the companion's: Windows runs both chains, Wine runs
// only the hook installed last (examples/main/Platform.h), which is asserted
// as the known gap it is. With the companion gone, the main program's own
// hook counts alone on every platform.
TEST_F(ThirtyTwoBitMainProgram, EachHookCountsTheProcessesOfItsBitness) {
  HANDLE mainProgram = nullptr;
  HANDLE companion = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartMainProgramWithRunningCompanion(mainProgram, companion));

  const long before64 = hook_->WindowCreations();
  EXPECT_EQ(MakeWindows(kWindowMaker64, kWindows), std::optional<DWORD>(kWindows)) << "the 64-bit window maker";
  EXPECT_GE(hook_->WindowCreations() - before64, kWindows)
      << "the companion's hook did not count the windows of a 64-bit process";

  const long bothInstalled32 = OwnHookCountsWindowsOf32BitProcess();
  if (PlatformRunsBothHookChains()) {
    EXPECT_GE(bothInstalled32, kWindows)
        << "the main program's hook did not count the windows of a 32-bit process beside the companion's";
  } else {
    EXPECT_EQ(bothInstalled32, 0)
        << "Wine " << WineVersion() << " now runs both hook chains (the main program's hook counted "
        << bothInstalled32 << "): the known gap has closed; update examples/main/Platform.h, the demo and "
        << "the adopters' guide";
    std::printf("known platform gap: Wine %s runs only the hook installed last: with the companion's hook "
                "installed after the main program's, the main program's counted %ld of %d windows of a "
                "32-bit process; Windows counts them\n",
                WineVersion(), bothInstalled32, kWindows);
  }

  // The companion closed by someone else: the main program's hook is alone.
  PostMessageW(FindWindowW(L"TEscortForm", kEscortCaption), WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(companion, kStepMs), WAIT_OBJECT_0) << "the companion did not end";
  EXPECT_EQ(ExitCodeOf(companion), 0u);
  EXPECT_GE(OwnHookCountsWindowsOf32BitProcess(), kWindows)
      << "the main program's hook, alone, did not count the windows of a 32-bit process";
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
  const auto ownHook = ReadOwnHook();
  ASSERT_TRUE(ownHook.has_value());
  EXPECT_EQ(ownHook->installerProcessId, mainProgramId) << "the main program's own hook is not installed";
  ASSERT_NO_FATAL_FAILURE(CloseMainProgram(mainProgram, companion));
}

}  // namespace
}  // namespace e2e
