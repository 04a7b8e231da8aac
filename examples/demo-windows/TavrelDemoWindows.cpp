// Demo helper, built 32-bit (<base>DemoWindows.exe) and 64-bit
// (<base>DemoWindows.x64.exe), so the demo has windows of each bitness made
// in a process of its own. "<base>DemoWindows <count>" creates that many
// ordinary top-level windows, destroys them and exits with the number it
// created, for the demo to compare with what the hooks counted.

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

#include "tavrel_companion.h"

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

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return 1;
  const int result =
      count == 2 ? CreateWindows(instance, static_cast<int>(std::wcstol(arguments[1], nullptr, 10))) : 0;
  LocalFree(arguments);
  return result;
}
