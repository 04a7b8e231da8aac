// Reference hook library: a system-wide CBT hook that counts the windows
// created in other processes, in the product's hook counts (hook_counts.h).

// Its exports are named by TavrelHook.def, for every compiler and bitness.
#define TAVREL_HOOK_EXPORTED_BY_DEF_FILE
#include "tavrel_hook.h"

#include "hook_counts.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

#if defined(__aarch64__) || defined(_M_ARM64)
constexpr int kThisBuild = TAVREL_HOOK_ARM64;
#else
constexpr int kThisBuild = sizeof(void*) == 8 ? TAVREL_HOOK_64_BIT : TAVREL_HOOK_32_BIT;
#endif

// Per process: each process the hook reaches maps the counts once, on the
// hook's first call there rather than in DllMain, where only kernel32 may be
// called.
TavrelHookCounts* g_counts = nullptr;
HANDLE g_countsMapping = nullptr;
// Only the installing process has the hook.
HHOOK g_hook = nullptr;

TavrelHookCounts* Counts() {
  void* const mapped = InterlockedCompareExchangePointer(reinterpret_cast<void**>(&g_counts), nullptr, nullptr);
  if (mapped) return static_cast<TavrelHookCounts*>(mapped);
  TavrelHookCountsHold hold;
  if (!TavrelHoldHookCounts(TAVREL_HOOK_COUNTS_NAME, &hold)) return nullptr;
  // Two threads may get here at once: the first hold stays.
  void* const first =
      InterlockedCompareExchangePointer(reinterpret_cast<void**>(&g_counts), hold.counts, nullptr);
  if (!first) {
    g_countsMapping = hold.mapping;
    return hold.counts;
  }
  TavrelReleaseHookCounts(&hold);
  return static_cast<TavrelHookCounts*>(first);
}

// A window is counted by the process that owns it; where the call was made
// is kept apart, for Windows calls a hook of the other bitness on its
// installing thread.
void CountCreation(HWND window) {
  TavrelHookCounts* const counts = Counts();
  if (!counts) return;
  TavrelHookSlot& slot = counts->slot[kThisBuild];
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  const auto installer = static_cast<DWORD>(TavrelHookCountsRead(&slot.installerProcessId));
  if (owner == 0 || owner == installer) return;
  const DWORD here = GetCurrentProcessId();
  if (here == owner) {
    InterlockedIncrement(&slot.callsInWindowsProcess);
  } else if (here == installer &&
             GetCurrentThreadId() == static_cast<DWORD>(TavrelHookCountsRead(&slot.installerThreadId))) {
    InterlockedIncrement(&slot.callsOnInstallingThread);
  } else {
    InterlockedIncrement(&slot.callsElsewhere);
  }
}

LRESULT CALLBACK CountWindowCreations(int code, WPARAM wParam, LPARAM lParam) {
  // HCBT_CREATEWND: wParam is the window about to be created (CBTProc).
  if (code == HCBT_CREATEWND) CountCreation(reinterpret_cast<HWND>(wParam));
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // Unloaded while the process goes on (the hook removed): let go of the
  // counts. At process exit the system does.
  if (reason == DLL_PROCESS_DETACH && !reserved) {
    TavrelHookCountsHold hold{g_countsMapping, g_counts};
    TavrelReleaseHookCounts(&hold);
  }
  return TRUE;
}

BOOL WINAPI InstallHook(void) {
  if (g_hook) return TRUE;
  TavrelHookCounts* const counts = Counts();
  if (!counts) return FALSE;  // the mapping's last-error code says why
  TavrelHookSlot& slot = counts->slot[kThisBuild];
  const auto process = static_cast<LONG>(GetCurrentProcessId());
  // Known before the first call can come.
  InterlockedExchange(&slot.installerThreadId, static_cast<LONG>(GetCurrentThreadId()));
  InterlockedExchange(&slot.installerProcessId, process);
  // A global hook must live in a library, named by its module handle, so
  // that Windows can load it into the processes it hooks.
  const HHOOK hook =
      SetWindowsHookExW(WH_CBT, CountWindowCreations, reinterpret_cast<HINSTANCE>(&__ImageBase), 0);
  if (!hook) {
    const DWORD error = GetLastError();
    InterlockedCompareExchange(&slot.installerProcessId, 0, process);
    SetLastError(error);
    return FALSE;
  }
  g_hook = hook;
  return TRUE;
}

BOOL WINAPI UninstallHook(void) {
  // Also called after a failed InstallHook: then there is nothing to remove.
  if (!g_hook) return TRUE;
  const BOOL removed = UnhookWindowsHookEx(g_hook);
  g_hook = nullptr;
  TavrelHookSlot& slot = g_counts->slot[kThisBuild];
  InterlockedCompareExchange(&slot.installerProcessId, 0, static_cast<LONG>(GetCurrentProcessId()));
  return removed;
}
