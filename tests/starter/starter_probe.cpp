// Runs the starter main program found beside it, with the product's companion and both starter hook libraries,
// as a user would: started once, it must hold its mutex, install its own hook and start the companion, which installs
// the 64-bit hook, whose calls in this 64-bit process reach the shared state; started again, the second copy must
// bring the first forward and end; closed, the first must close the companion, each removing its hook, and both must
// end cleanly. One line per step; exit code 0 when every step held.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "shell/Owners.h"
#include "starter_calls.h"
#include "tavrel_companion.h"

namespace {

// A limit to stop waiting, never a measure of speed.
constexpr DWORD kLimitMs = 20000;
constexpr DWORD kPollMs = 50;

int g_failures = 0;

void Step(bool held, const std::wstring& what) {
  std::wprintf(L"%ls %ls\n", held ? L"ok  " : L"FAIL", what.c_str());
  std::fflush(stdout);
  if (!held) ++g_failures;
}

template <typename Condition>
bool WaitFor(Condition condition) {
  for (DWORD waited = 0;; waited += kPollMs) {
    if (condition()) return true;
    if (waited >= kLimitMs) return false;
    Sleep(kPollMs);
  }
}

std::wstring OwnFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

struct Started {
  UniqueKernelHandle process;
  DWORD id = 0;
};

// As the shell starts a program: its folder as the working directory, shown normally.
Started Start(const std::wstring& path, const std::wstring& folder) {
  Started started;
  std::wstring commandLine = L"\"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION information{};
  if (CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                     &information)) {
    CloseHandle(information.hThread);
    started.process.reset(information.hProcess);
    started.id = information.dwProcessId;
  }
  return started;
}

bool Running(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

DWORD ExitCodeOf(HANDLE process) {
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  return code;
}

bool MutexExists(const wchar_t* name) { return UniqueKernelHandle(OpenMutexW(SYNCHRONIZE, FALSE, name)).operator bool(); }

struct WindowSearch {
  DWORD processId;
  HWND found;
};

// The process's visible top-level window with the product's name for its caption: the starter's main window.
HWND MainWindowOf(DWORD processId) {
  WindowSearch search{processId, nullptr};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* search = reinterpret_cast<WindowSearch*>(context);
        DWORD owner = 0;
        wchar_t caption[64] = {};
        GetWindowThreadProcessId(window, &owner);
        GetWindowTextW(window, caption, 64);
        if (owner != search->processId || !IsWindowVisible(window) || std::wstring(caption) != TAVREL_BASE_NAME)
          return TRUE;
        search->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Whether the process has the library at `path` loaded; of a 32-bit process, "LIST_MODULES_32BIT: List the 32-bit
// modules" (EnumProcessModulesEx, learn.microsoft.com/windows/win32/api/psapi/
// nf-psapi-enumprocessmodulesex). Toolhelp's TH32CS_SNAPMODULE32 means the same, but Wine 8 refused that snapshot
// here (error 998), where it answers this.
bool Loaded(DWORD processId, const std::wstring& path) {
  const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
  HMODULE modules[1024];
  DWORD size = 0;
  BOOL wow64 = FALSE;
  if (!process || !IsWow64Process(process.get(), &wow64) ||
      !EnumProcessModulesEx(process.get(), modules, sizeof modules, &size,
                            wow64 ? LIST_MODULES_32BIT : LIST_MODULES_DEFAULT))
    return false;
  for (DWORD i = 0; i < size / sizeof(HMODULE) && i < ARRAYSIZE(modules); ++i) {
    wchar_t name[MAX_PATH];
    if (GetModuleFileNameExW(process.get(), modules[i], name, MAX_PATH) && lstrcmpiW(name, path.c_str()) == 0)
      return true;
  }
  return false;
}

// Ends a process still running when the probe returns.
class EndOnReturn {
 public:
  explicit EndOnReturn(HANDLE process) : process_(process) {}
  ~EndOnReturn() {
    if (process_ && Running(process_)) TerminateProcess(process_, 1);
  }
  EndOnReturn(const EndOnReturn&) = delete;
  EndOnReturn& operator=(const EndOnReturn&) = delete;

 private:
  HANDLE process_;
};

HWND CompanionWindow() { return FindWindowW(TAVREL_COMPANION_WINDOW_CLASS, TAVREL_COMPANION_WINDOW_CAPTION); }

std::wstring Number(DWORD value) { return std::to_wstring(value); }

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
  WaitFor([&] { return (window = MainWindowOf(first.id)) != nullptr || !Running(first.process.get()); });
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
  std::wprintf(L"starter run: %ls\n", result == 0 ? L"every step held" : L"steps failed");
  return result;
}
