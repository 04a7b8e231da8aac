// The reference programs as the cases that run them see them: the 32-bit
// main program Tavrel.exe with its own hook library Tavrel.dll, the 64-bit
// hook library Tavrel.x64.dll the companion hosts, the demo's window makers
// of each bitness, and the processes a case starts, ended by force if a
// failure leaves them running.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scenario.h"

namespace e2e {

// The main program's own hook library and the demo's window makers: the
// 32-bit one also reads a 32-bit hook library for the driver, which is
// 64-bit and cannot load one.
inline constexpr wchar_t kMainProgramHookLibraryFile[] = TAVREL_MAIN_PROGRAM_HOOK_LIBRARY_FILE;
inline constexpr wchar_t kWindowMaker32[] = TAVREL_BASE_NAME L"DemoWindows.exe";
inline constexpr wchar_t kWindowMaker64[] = TAVREL_BASE_NAME L"DemoWindows.x64.exe";
// The main program's window, which a copy opened again looks for.
inline constexpr wchar_t kMainProgramWindowClass[] = TAVREL_BASE_NAME L"MainProgram";

// The driver is 64-bit, so the system is: a process is 32-bit exactly when
// it runs under WoW64.
bool IsThirtyTwoBit(HANDLE process);

struct HookReading {
  DWORD installerProcessId = 0;
  long windowCreations = 0;
};

// A reference hook library's counters, read by the window maker of its
// bitness (`reader`, a file beside the driver); none, with the failure
// recorded, when it could not read them.
std::optional<HookReading> ReadHookThrough(const wchar_t* reader, const std::wstring& library);

// Runs a window maker beside the driver: the number of windows it created,
// or none, with the failure recorded.
std::optional<DWORD> MakeWindows(const wchar_t* maker, int count);

inline DWORD WindowProcessId(HWND window) {
  DWORD processId = 0;
  if (window) GetWindowThreadProcessId(window, &processId);
  return processId;
}

// The reference hook library as the driver reads it: the same file the
// companion loads, so its shared section tells which process installed the hook.
class ReferenceHook {
 public:
  explicit ReferenceHook(const std::wstring& path) : library_(LoadLibraryW(path.c_str())) {
    EXPECT_TRUE(library_) << "cannot load the reference hook library: " << GetLastError();
    if (library_) {
      installerProcessId_ = reinterpret_cast<DWORD(WINAPI*)()>(
          reinterpret_cast<void*>(GetProcAddress(library_.get(), "HookInstallerProcessId")));
      windowCreations_ = reinterpret_cast<LONG(WINAPI*)()>(
          reinterpret_cast<void*>(GetProcAddress(library_.get(), "HookedWindowCreations")));
    }
    EXPECT_NE(installerProcessId_, nullptr) << "not the reference hook library";
    EXPECT_NE(windowCreations_, nullptr) << "not the reference hook library";
  }

  // The process whose hook is installed, 0 for none.
  DWORD InstallerProcessId() const { return installerProcessId_ ? installerProcessId_() : 0; }
  // Windows created in other processes while it was installed.
  long WindowCreations() const { return windowCreations_ ? windowCreations_() : 0; }

 private:
  UniqueModule library_;
  DWORD(WINAPI* installerProcessId_)() = nullptr;
  LONG(WINAPI* windowCreations_)() = nullptr;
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
  // The same, with the companion's process opened for the case to watch.
  void StartMainProgramWithRunningCompanion(HANDLE& mainProgram, HANDLE& companion) {
    DWORD companionId = 0;
    ASSERT_NO_FATAL_FAILURE(StartMainProgramWithRunningCompanion(mainProgram, companionId));
    companion = processes_.Open(companionId);
    ASSERT_NE(companion, nullptr);
  }

  // The main program's own hook library's counters.
  std::optional<HookReading> ReadOwnHook() const {
    return ReadHookThrough(kWindowMaker32, scenario_.PathOf(kMainProgramHookLibraryFile));
  }

  Scenario scenario_{Layout{kCompanionFile, L"", kCompanionFile, L""}};
  std::optional<ReferenceHook> hook_;  // the companion's
  Processes processes_;  // after the hook: the library is freed once they are gone
};

}  // namespace e2e
