// No companion outlives its main program: the reference main program starts
// the companion in a job that ends it when the main program ends without
// closing it. Run with the reference main program and hook library under the
// companion's sibling names, as an adopter ships them.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

constexpr wchar_t kMainProgramWindowClass[] = L"TavrelMainProgram";
// How soon the companion must follow a main program that was ended by force.
constexpr DWORD kCompanionFollowsWithinMs = 2000;

DWORD WindowProcessId(HWND window) {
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

bool HasEnded(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

class CrashedMainProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring bin = BuildBinDirectory();
    for (const wchar_t* name : {L"Tavrel.exe", L"Tavrel.x64.dll"}) {
      ASSERT_TRUE(CopyFileW((bin + L"\\" + name).c_str(), scenario_.PathOf(name).c_str(), FALSE))
          << "cannot place the reference " << ::testing::PrintToString(std::wstring(name)) << ": "
          << GetLastError();
    }
    hook_.emplace(scenario_.PathOf(L"Tavrel.x64.dll"));
  }

  // Starts the reference main program and waits until the companion it
  // started runs: it holds the presence mutex, has its window and hosts the hook.
  void StartMainProgramWithRunningCompanion(HANDLE& mainProgram, DWORD& companionId) {
    mainProgram = processes_.Start(scenario_.PathOf(L"Tavrel.exe"));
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

  Scenario scenario_{Layout{L"Tavrel.x64.exe", L"", L"Tavrel.x64.exe", L""}};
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
