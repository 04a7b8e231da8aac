// The reference main program and hook library as the cases that run them
// see them: the hook's shared count read from the driver, and the processes a
// case starts, ended by force if a failure leaves them running.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario.h"

namespace e2e {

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
    }
    EXPECT_NE(installerProcessId_, nullptr) << "not the reference hook library";
  }

  // The process whose hook is installed, 0 for none.
  DWORD InstallerProcessId() const { return installerProcessId_ ? installerProcessId_() : 0; }

 private:
  UniqueModule library_;
  DWORD(WINAPI* installerProcessId_)() = nullptr;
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

}  // namespace e2e
