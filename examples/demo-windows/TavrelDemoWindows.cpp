// Demo helper, built 32-bit (<base>DemoWindows.exe) and 64-bit
// (<base>DemoWindows.x64.exe), so the demo has windows of each bitness made
// in a process of its own:
//   <count>           creates that many ordinary top-level windows, destroys
//                     them and exits with the number it created, for the
//                     demo to compare with what the hook counted;
//   --read <library>  loads the reference hook library, which must be of this
//                     helper's bitness, and writes "<installer process id>
//                     <window creations>" to standard output: a program of
//                     the other bitness cannot load it to ask. Exit code 0,
//                     or 1 with the reason written instead.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "shell/Owners.h"
#include "tavrel_companion.h"
#include "window_count.h"

namespace {

int CreateWindows(HINSTANCE instance, int wanted) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  // Named after the product: a user who sees them flash by sees its name.
  windowClass.lpszClassName = TAVREL_BASE_NAME L"DemoWindow";
  if (!RegisterClassExW(&windowClass)) return 0;
  int created = 0;
  for (int i = 0; i < wanted; ++i) {
    const HWND window = CreateWindowExW(0, windowClass.lpszClassName, TAVREL_BASE_NAME L" demo window",
                                        WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 200, 100,
                                        nullptr, nullptr, instance, nullptr);
    if (!window) break;
    ++created;
    DestroyWindow(window);
  }
  UnregisterClassW(windowClass.lpszClassName, instance);
  return created;
}

void WriteOutput(const std::string& text) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  if (output && output != INVALID_HANDLE_VALUE) {
    WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

int ReadHook(const wchar_t* libraryPath) {
  const UniqueModule library(LoadLibraryW(libraryPath));
  if (!library) {
    WriteOutput("cannot load the hook library: error " + std::to_string(GetLastError()) + "\n");
    return 1;
  }
  const auto windowCreations = reinterpret_cast<TavrelHookedWindowCreationsProc>(
      reinterpret_cast<void*>(GetProcAddress(library.get(), "HookedWindowCreations")));
  const auto installerProcessId = reinterpret_cast<TavrelHookInstallerProcessIdProc>(
      reinterpret_cast<void*>(GetProcAddress(library.get(), "HookInstallerProcessId")));
  if (!windowCreations || !installerProcessId) {
    WriteOutput("not the reference hook library: no HookedWindowCreations or HookInstallerProcessId\n");
    return 1;
  }
  WriteOutput(std::to_string(installerProcessId()) + " " + std::to_string(windowCreations()) + "\n");
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return 1;
  int result = 0;
  if (count == 3 && std::wstring(arguments[1]) == L"--read") {
    result = ReadHook(arguments[2]);
  } else if (count == 2) {
    result = CreateWindows(instance, static_cast<int>(std::wcstol(arguments[1], nullptr, 10)));
  }
  LocalFree(arguments);
  return result;
}
