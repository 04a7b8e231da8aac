// The ARM64 companion's smoke run, in the main program's place and through
// the main-program helper as an ARM64 main program would use it: holds the
// main program's mutex, starts the companions this Windows needs, sees the
// ARM64 one's presence mutex, its window and the hook it installed from
// <base>.arm64.dll count a window of this (ARM64) process, closes it and
// sees it end with exit code 0, its hook removed and its mutex gone. Prints
// one line a step; exits 0 only when every step happened.
#include <windows.h>

#include <cstdio>
#include <string>

#include "hook_counts.h"
#include "tavrel_companion.h"
#include "tavrel_main_program.h"

namespace {

// Under qemu a program's start takes seconds; no step waits longer.
constexpr DWORD kStepLimitMs = 120000;
constexpr DWORD kPollMs = 50;

bool failed = false;

void Step(bool happened, const char* what) {
  std::printf("smoke: %s: %s\n", happened ? "ok" : "FAILED", what);
  std::fflush(stdout);
  if (!happened) failed = true;
}

// Runs this thread's messages until `done` holds or the limit passes.
template <typename Done>
bool WaitUntil(Done done) {
  const ULONGLONG end = GetTickCount64() + kStepLimitMs;
  while (!done()) {
    if (GetTickCount64() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kPollMs, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return true;
}

bool MutexExists(const wchar_t* name) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
  if (!mutex) return false;
  CloseHandle(mutex);
  return true;
}

}  // namespace

int main() {
  SYSTEM_INFO system = {};
  GetNativeSystemInfo(&system);
  Step(system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64, "Windows runs on ARM64");

  TavrelHookCountsHold counts;
  if (!TavrelHoldHookCounts(TAVREL_HOOK_COUNTS_NAME, &counts)) {
    Step(false, "the hook counts mapped");
    return 1;
  }
  TavrelHookSlot* const slot = &counts.counts->slot[TAVREL_HOOK_ARM64];

  HANDLE mainMutex = nullptr;
  Step(TavrelHoldMainProgramMutex(&mainMutex).result == TAVREL_MAIN_PROGRAM_MUTEX_HELD,
       "the main program's mutex held");

  // The helper chooses by the native machine IsWow64Process2 names, and starts
  // no x64 companion where the system runs no x64 programs.
  TavrelCompanions companions = {};
  TavrelOutcome x64 = {}, arm64 = {};
  TavrelStartCompanions(nullptr, &companions, &x64, &arm64);
  std::printf("smoke: the x64 companion: %s (error %lu)\n", TavrelReason(x64.result), x64.error);
  std::printf("smoke: the ARM64 companion: %s (error %lu), process %lu\n", TavrelReason(arm64.result),
              arm64.error, arm64.processId);
  Step(arm64.result == TAVREL_COMPANION_STARTED_IN_JOB, "the helper started the ARM64 companion in a job");
  Step(x64.result != TAVREL_COMPANION_STARTED_IN_JOB && x64.result != TAVREL_COMPANION_STARTED_WITHOUT_JOB,
       "no x64 companion started (this Wine runs no x64 code)");
  if (!companions.arm64.process) return 1;
  const DWORD companionId = companions.arm64.processId;

  HWND window = nullptr;
  Step(WaitUntil([] { return MutexExists(TAVREL_ARM64_COMPANION_MUTEX); }), "the companion's presence mutex appeared");
  Step(WaitUntil([&] {
         window = FindWindowW(TAVREL_COMPANION_WINDOW_CLASS, TAVREL_ARM64_COMPANION_WINDOW_CAPTION);
         return window != nullptr;
       }),
       "the companion's window appeared");
  Step(WaitUntil([&] {
         return static_cast<DWORD>(TavrelHookCountsRead(&slot->installerProcessId)) == companionId;
       }),
       "the companion installed the ARM64 hook");

  // A window of this process, which the companion's global hook reaches.
  const LONG before = TavrelHookSlotCalls(slot);
  HWND counted = CreateWindowExW(0, L"STATIC", L"counted", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
  const TavrelHookSlot seen = TavrelHookSlotRead(counts.counts, TAVREL_HOOK_ARM64);
  std::printf("smoke: the hook counted %ld creation(s) in the window's process, %ld on its installing thread, "
              "%ld elsewhere\n", seen.callsInWindowsProcess, seen.callsOnInstallingThread, seen.callsElsewhere);
  Step(counted && TavrelHookSlotCalls(&seen) > before, "the ARM64 hook counted a window of this ARM64 process");
  if (counted) DestroyWindow(counted);

  // WM_CLOSE to each companion's window, found by its own caption.
  TavrelCloseCompanions(kStepLimitMs, &x64, &arm64);
  std::printf("smoke: closing the ARM64 companion: %s, exit code %lu\n", TavrelReason(arm64.result),
              arm64.exitCode);
  Step(arm64.result == TAVREL_COMPANION_CLOSED, "the companion ended after WM_CLOSE");
  Step(arm64.result == TAVREL_COMPANION_CLOSED && arm64.exitCode == 0, "the companion's exit code is 0");
  Step(TavrelHookCountsRead(&slot->installerProcessId) == 0, "the companion removed its hook");
  Step(!MutexExists(TAVREL_ARM64_COMPANION_MUTEX), "the presence mutex is gone");

  TavrelReleaseCompanions(&companions);
  if (mainMutex) CloseHandle(mainMutex);
  TavrelReleaseHookCounts(&counts);
  std::printf("smoke: %s\n", failed ? "FAILED" : "passed");
  return failed ? 1 : 0;
}
