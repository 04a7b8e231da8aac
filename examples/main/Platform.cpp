#include "Platform.h"

#include <windows.h>

#include "tavrel_main_program.h"

const char* WineVersion() {
  // Always loaded: this looks it up, it loads nothing.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return nullptr;
  const auto wineGetVersion = reinterpret_cast<const char*(CDECL*)()>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  return wineGetVersion ? wineGetVersion() : nullptr;
}

bool PlatformCallsHooksOfTheOtherBitness() { return WineVersion() == nullptr; }

bool SystemRunsSixtyFourBitProcesses() { return TavrelCompanionNeeded().result == TAVREL_COMPANION_NEEDED; }

bool ThisProcessRunsInAJob() {
  BOOL inJob = FALSE;
  return IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) && inJob;
}
