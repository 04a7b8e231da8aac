// Runs the starter main program found beside it, with the product's companion and both starter hook libraries,
// as a user would: started once, it must hold its mutex, install its own hook and start the companion, which installs
// the 64-bit hook, whose calls in this 64-bit process reach the shared state; started again, the second copy must
// bring the first forward and end; closed, the first must close the companion, each removing its hook, and both must
// end cleanly. One line per step; exit code 0 when every step held.
#include <windows.h>

#include <cstdio>
#include <string>

#include "probe_support.h"
#include "starter_calls.h"
#include "tavrel_companion.h"

namespace {

using namespace probe;

HWND CompanionWindow() { return FindWindowW(TAVREL_COMPANION_WINDOW_CLASS, TAVREL_COMPANION_WINDOW_CAPTION); }

int Run() {
  const std::wstring folder = OwnFolder();
  const std::wstring mainProgram = folder + TAVREL_MAIN_PROGRAM_FILE;
  const std::wstring ownHook = folder + TAVREL_MAIN_PROGRAM_HOOK_LIBRARY_FILE;
  const std::wstring companionHook = folder + TAVREL_HOOK_LIBRARY_FILE;
  if (MutexExists(TAVREL_MAIN_PROGRAM_MUTEX) || MutexExists(TAVREL_COMPANION_MUTEX) || CompanionWindow()) {
    Step(false, L"before the start: a main program or companion of the product already runs");
    return 1;
  }

  const Started first = Start(mainProgram, folder);
  if (!first.process) {
    Step(false, L"cannot start " + mainProgram + L" (error " + Number(GetLastError()) + L")");
    return 1;
  }
  HWND window = nullptr;
  WaitFor([&] { return (window = MainWindowOf(first.id, TAVREL_BASE_NAME)) != nullptr || !Running(first.process.get()); });
  // Whatever happens below, nothing started here outlives the probe.
  const EndOnReturn endFirst(first.process.get());
  Step(window != nullptr, L"first copy (pid " + Number(first.id) + L"): its window is up" +
                              (window ? L"" : L"; it ended with exit code " + Number(ExitCodeOf(first.process.get()))));
  if (!window) return 1;
  Step(MutexExists(TAVREL_MAIN_PROGRAM_MUTEX), L"first copy: holds the main program's mutex");
  Step(WaitFor([&] { return Loaded(first.id, ownHook); }), L"first copy: " + ownHook + L" loaded");

  HWND companionWindow = nullptr;
  WaitFor([&] { return (companionWindow = CompanionWindow()) != nullptr && MutexExists(TAVREL_COMPANION_MUTEX); });
  DWORD companionId = 0;
  if (companionWindow) GetWindowThreadProcessId(companionWindow, &companionId);
  const UniqueKernelHandle companion(
      companionId ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, companionId) : nullptr);
  const EndOnReturn endCompanion(companion.get());
  Step(companion && MutexExists(TAVREL_COMPANION_MUTEX),
       L"companion (pid " + Number(companionId) + L"): started, its window up and its mutex held");
  if (!companion) return 1;
  Step(WaitFor([&] { return Loaded(companionId, companionHook); }), L"companion: " + companionHook + L" loaded");

  // The hooks' shared state, held from here on so that it outlasts both hooks' libraries.
  UniqueKernelHandle callsMapping;
  WaitFor([&] {
    callsMapping.reset(OpenFileMappingW(FILE_MAP_READ, FALSE, STARTER_CALLS_NAME));
    return static_cast<bool>(callsMapping);
  });
  const auto* calls = callsMapping ? static_cast<const StarterCalls*>(
                                         MapViewOfFile(callsMapping.get(), FILE_MAP_READ, 0, 0, sizeof(StarterCalls)))
                                   : nullptr;
  Step(calls != nullptr, L"the hooks' shared state " STARTER_CALLS_NAME L" exists");
  if (!calls) return 1;
  const auto installer = [&](int build) { return static_cast<DWORD>(calls->installerProcessId[build]); };
  Step(WaitFor([&] { return installer(STARTER_32_BIT) == first.id && installer(STARTER_64_BIT) == companionId; }),
       L"hooks installed: 32-bit by process " + Number(installer(STARTER_32_BIT)) + L", 64-bit by process " +
           Number(installer(STARTER_64_BIT)));
  // A window of this 64-bit process: the companion's hook is called here, in this process, before it is made.
  const LONG seenBefore = calls->windowsCreated[STARTER_64_BIT];
  const HWND made = CreateWindowExW(0, L"STATIC", L"starter probe", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                    nullptr, nullptr);
  const LONG seenAfter = calls->windowsCreated[STARTER_64_BIT];
  if (made) DestroyWindow(made);
  Step(made && seenAfter > seenBefore, L"64-bit hook: a window made here counted (" + Number(seenBefore) + L" before, " +
                                           Number(seenAfter) + L" after)");

  // Minimised first, so that only the first copy's answer to the second brings it back.
  ShowWindow(window, SW_MINIMIZE);
  Step(WaitFor([&] { return IsIconic(window) != FALSE; }), L"first copy: its window minimised");
  const Started second = Start(mainProgram, folder);
  const bool secondEnded = second.process && WaitForSingleObject(second.process.get(), kLimitMs) == WAIT_OBJECT_0;
  // The second copy ends only after the first has answered: no waiting for the restore.
  Step(secondEnded && ExitCodeOf(second.process.get()) == 0,
       L"second copy (pid " + Number(second.id) + L"): ended with exit code " +
           Number(second.process ? ExitCodeOf(second.process.get()) : 0));
  Step(!IsIconic(window) && Running(first.process.get()),
       L"first copy: still runs, its window restored on the second copy's request; foreground: " +
           std::wstring(GetForegroundWindow() == window ? L"yes" : L"no"));
  Step(CompanionWindow() == companionWindow && Running(companion.get()), L"companion: the same one still runs");

  PostMessageW(window, WM_CLOSE, 0, 0);
  const bool firstEnded = WaitForSingleObject(first.process.get(), kLimitMs) == WAIT_OBJECT_0;
  Step(firstEnded && ExitCodeOf(first.process.get()) == 0,
       L"first copy, closed: ended with exit code " + Number(ExitCodeOf(first.process.get())));
  // It waits for the companion before it ends: no waiting here.
  Step(!Running(companion.get()) && ExitCodeOf(companion.get()) == 0,
       L"companion: closed by the first copy, exit code " + Number(ExitCodeOf(companion.get())));
  // Cleared only by UninstallHook: a companion ended by its job rather than closed would leave its own.
  Step(installer(STARTER_32_BIT) == 0 && installer(STARTER_64_BIT) == 0,
       L"hooks removed by UninstallHook: 32-bit installer now " + Number(installer(STARTER_32_BIT)) +
           L", 64-bit installer now " + Number(installer(STARTER_64_BIT)));
  Step(!MutexExists(TAVREL_COMPANION_MUTEX) && !MutexExists(TAVREL_MAIN_PROGRAM_MUTEX),
       L"both mutexes released");
  UnmapViewOfFile(calls);
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main() {
  const int result = Run();
  Print(std::wstring(L"starter run: ") + (result == 0 ? L"every step held" : L"steps failed"));
  return result;
}
