#include <windows.h>

#include <gtest/gtest.h>

#include "shell/SystemLibrary.h"

namespace {

// Read window geometry in physical pixels, as the per-monitor aware
// companion sees it, not scaled for a DPI-unaware reader. Each way is looked
// up at run time, so that the driver also starts on Windows 7 and 8.1.
void ReadGeometryInPhysicalPixels() {
  using SetContextFunction = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  const auto setContext = reinterpret_cast<SetContextFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (setContext && setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
  using SetAwarenessFunction = HRESULT(WINAPI*)(int);
  const SystemLibrary shcore(L"shcore.dll");
  const auto setAwareness = shcore.Find<SetAwarenessFunction>("SetProcessDpiAwareness");
  const int perMonitorAware = 2;  // PROCESS_PER_MONITOR_DPI_AWARE
  if (setAwareness && SUCCEEDED(setAwareness(perMonitorAware))) return;
  SetProcessDPIAware();
}

}  // namespace

int main(int argc, char** argv) {
  ReadGeometryInPhysicalPixels();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
