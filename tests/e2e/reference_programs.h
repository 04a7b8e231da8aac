// The reference programs as the cases that run them see them: the 32-bit
// main program Tavrel.exe with its own hook library Tavrel.dll, the 64-bit
// hook library Tavrel.x64.dll the companion hosts, the counts both hook
// libraries write, the demo's window makers of each bitness, and the
// processes a case starts, ended by force if a failure leaves them running.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hook_counts.h"
#include "scenario.h"

namespace e2e {

// The main program's own hook library and the demo's window makers, named
// after the product under test. They were built per product: the cases that
// run them first make sure those beside the driver were built for its
// identity (SKIP_UNLESS_REFERENCE_PROGRAMS_FIT).
inline const wchar_t* const kMainProgramHookLibraryFile = UnderTest().mainProgramHookLibraryFile.c_str();
inline const wchar_t* const kWindowMaker32 = UnderTest().windowMaker32.c_str();
inline const wchar_t* const kWindowMaker64 = UnderTest().windowMaker64.c_str();
// The main program's window, which a copy opened again looks for.
inline const wchar_t* const kMainProgramWindowClass = UnderTest().mainProgramWindowClass.c_str();

// The driver is 64-bit, so the system is: a process is 32-bit exactly when
// it runs under WoW64.
bool IsThirtyTwoBit(HANDLE process);

// Runs a window maker beside the driver: the number of windows it created,
// or none, with the failure recorded.
std::optional<DWORD> MakeWindows(const wchar_t* maker, int count);

inline DWORD WindowProcessId(HWND window) {
  DWORD processId = 0;
  if (window) GetWindowThreadProcessId(window, &processId);
  return processId;
}

// A product's reference hook counts, which both builds of its hook library
// write: held by the driver for the case, so they outlive the libraries and
// tell which process installed each build's hook, and whether it was removed.
class ReferenceHook {
 public:
  explicit ReferenceHook(const std::wstring& baseName = UnderTest().identity.baseName)
      : counts_((TAVREL_HOOK_COUNTS_NAME_PREFIX + baseName + TAVREL_HOOK_COUNTS_NAME_SUFFIX).c_str()) {
    EXPECT_TRUE(counts_.mapped()) << "cannot hold the reference hook counts: " << counts_.error();
  }

  // A build's counts: TAVREL_HOOK_64_BIT is the companion's, TAVREL_HOOK_32_BIT the main program's,
  // TAVREL_HOOK_ARM64 the ARM64 companion's.
  TavrelHookSlot Slot(int build) const { return counts_.Read(build); }
  // The process whose 64-bit hook is installed, 0 for none.
  DWORD InstallerProcessId() const { return static_cast<DWORD>(Slot(TAVREL_HOOK_64_BIT).installerProcessId); }
  // The same for the ARM64 build's.
  DWORD Arm64InstallerProcessId() const { return static_cast<DWORD>(Slot(TAVREL_HOOK_ARM64).installerProcessId); }
  // The same for the main program's own, 32-bit, hook.
  DWORD OwnInstallerProcessId() const { return static_cast<DWORD>(Slot(TAVREL_HOOK_32_BIT).installerProcessId); }

 private:
  TavrelHookCountsView counts_;
};

// Processes of the case, ended by force at its end if a failure left them running.
class Processes {
 public:
  Processes() = default;
  Processes(const Processes&) = delete;
  Processes& operator=(const Processes&) = delete;
  ~Processes() {
    for (const UniqueHandle& process : processes_) {
      if (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process.get(), 0xDEAD);
        WaitForSingleObject(process.get(), kStepMs);
      }
    }
  }

  // Started as a user starts it: from the driver, in no job of the driver's.
  HANDLE Start(const std::wstring& path) {
    UniqueHandle process = StartProgram(path);
    if (!process) return nullptr;
    processes_.push_back(std::move(process));
    return processes_.back().get();
  }

  // Started as a launcher starts it, in the launcher's job; a refusal the
  // platform documents is returned in `refusal`.
  HANDLE StartInJob(const std::wstring& path, HANDLE job, std::string& refusal) {
    UniqueHandle process = StartProgram(path, job, &refusal);
    if (!process) return nullptr;
    processes_.push_back(std::move(process));
    return processes_.back().get();
  }

  // A process someone else started, opened to watch and, if need be, end it.
  HANDLE Open(DWORD processId) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 processId);
    EXPECT_NE(process, nullptr) << "cannot open process " << processId << ": " << GetLastError();
    if (process) processes_.emplace_back(process);
    return process;
  }

 private:
  std::vector<UniqueHandle> processes_;
};

inline bool HasEnded(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

inline DWORD ExitCodeOf(HANDLE process) {
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  return code;
}

// A scenario folder holding the companion with the reference programs
// beside it under its sibling names, as an adopter ships them.
class ReferenceArrangement : public ::testing::Test {
 protected:
  void SetUp() override;

  // Starts the main program and waits until the arrangement runs: the main
  // program, 32-bit, has installed its own hook, and the companion it
  // started, 64-bit, holds the presence mutex, has its window and hosts the
  // hook for the 64-bit processes.
  void StartMainProgramWithRunningCompanion(HANDLE& mainProgram, DWORD& companionId);
  // Waits for what StartMainProgramWithRunningCompanion waits for, the main
  // program started by the caller.
  void WaitForRunningCompanion(HANDLE mainProgram, DWORD& companionId);
  // The same, with the companion's process opened for the case to watch.
  void StartMainProgramWithRunningCompanion(HANDLE& mainProgram, HANDLE& companion) {
    DWORD companionId = 0;
    ASSERT_NO_FATAL_FAILURE(StartMainProgramWithRunningCompanion(mainProgram, companionId));
    companion = processes_.Open(companionId);
    ASSERT_NE(companion, nullptr);
  }

  // Windows on ARM64 runs three architectures: the reference main program,
  // through the helper, starts the ARM64 companion beside the x64 one. Its
  // identity, read from the file placed in the scenario; none elsewhere.
  std::optional<ProductIdentity> arm64_;
  // The ARM64 companion's process, found by its window; 0 for none.
  DWORD Arm64CompanionId() const;
  // That the ARM64 companion, if any, has ended within `withinMs`: no
  // window, no presence mutex, its hook removed.
  void ExpectArm64CompanionEnded(DWORD withinMs = kStepMs);

  Scenario scenario_{Layout{kCompanionUnderTest, L"", kCompanionFile, L""}};
  std::optional<ReferenceHook> hook_;
  Processes processes_;
};

}  // namespace e2e
