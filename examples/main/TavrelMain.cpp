// Reference main program for the companion, 32-bit as adopters ship it:
// holds the main program's mutex, installs its own hook for the 32-bit
// processes, starts the companion for the 64-bit ones where the system runs
// any, shows what its hook counts, and closes the companion when it ends.
// "--demo" runs a scripted session instead of waiting for the user.

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "Companion.h"
#include "Demo.h"
#include "MainWindow.h"
#include "OwnHook.h"
#include "Owned.h"
#include "tavrel_companion.h"

namespace {

constexpr DWORD kCompanionCloseTimeoutMs = 10000;

bool IsDemoRun() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  const bool demo = arguments && count == 2 && std::wstring(arguments[1]) == L"--demo";
  LocalFree(arguments);
  return demo;
}

int RunForUser(HINSTANCE instance, int showCommand) {
  OwnHook hook;
  MainWindow window(instance, hook, nullptr);
  if (!window.Create()) return 1;
  window.Show(showCommand);
  // Its own hook first, then the companion's: the order of a main program
  // that hooks by itself and gains the companion for the 64-bit processes.
  const bool hooked = hook.Install();
  // Started after the mutex exists: otherwise the companion would open this
  // program again instead of running. On a 32-bit Windows its own hook
  // reaches every process, and none is started. Held until this returns:
  // its job ends the companion if this program ends without closing it.
  const StartedCompanion companion;
  if (!hooked) {
    MessageBoxW(window.handle(), TAVREL_MAIN_PROGRAM_HOOK_LIBRARY_FILE L": the hook could not be installed.",
                TAVREL_BASE_NAME, MB_ICONWARNING);
  }
  const TavrelResult started = companion.outcome().result;
  if (started == TAVREL_COMPANION_FILE_MISSING || started == TAVREL_COMPANION_NOT_STARTED) {
    MessageBoxW(window.handle(), TAVREL_COMPANION_FILE L" could not be started.", TAVREL_BASE_NAME,
                MB_ICONWARNING);
  }
  // Not a box on every start: where the system refuses the job, it refuses it every time.
  window.SetCompanionNote(SafetyNetGap(companion));
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  TavrelCloseCompanion(kCompanionCloseTimeoutMs);
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  const bool demo = IsDemoRun();
  // Held until the process ends: it tells the companion that we run.
  HANDLE mutex = nullptr;
  const TavrelResult held = TavrelHoldMainProgramMutex(&mutex).result;
  const OwnedHandle mainProgramMutex(mutex);
  if (held == TAVREL_MAIN_PROGRAM_MUTEX_FAILED) return 1;
  if (held == TAVREL_MAIN_PROGRAM_ALREADY_RUNS) {
    // Opened again, by the user or by a companion handing over.
    if (demo) return ReportDemoBlockedByRunningCopy();
    AskRunningCopyToComeForward();
    return 0;
  }
  return demo ? RunDemo(instance) : RunForUser(instance, showCommand);
}
