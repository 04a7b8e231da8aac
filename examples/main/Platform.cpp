#include "Platform.h"

#include <windows.h>

const char* WineVersion() {
  // Always loaded: this looks it up, it loads nothing.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return nullptr;
  const auto wineGetVersion = reinterpret_cast<const char*(CDECL*)()>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  return wineGetVersion ? wineGetVersion() : nullptr;
}

bool PlatformCallsHooksOfTheOtherBitness() { return WineVersion() == nullptr; }

bool SystemRunsSixtyFourBitProcesses() {
#ifdef _WIN64
  return true;
#else
  // IsWow64Process2 names the host's own architecture, and exists from
  // Windows 10 version 1709 on; IsWow64Process reports FALSE both on a 32-bit
  // Windows and for a 32-bit program on Windows 10 on ARM, which runs 64-bit
  // processes, so it is asked only where IsWow64Process2 is missing.
  // https://learn.microsoft.com/windows/win32/api/wow64apiset/nf-wow64apiset-iswow64process2
  // https://learn.microsoft.com/windows/win32/api/wow64apiset/nf-wow64apiset-iswow64process
  using IsWow64Process2Proc = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  // Always loaded: this looks it up, it loads nothing.
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto isWow64Process2 = kernel32 ? reinterpret_cast<IsWow64Process2Proc>(reinterpret_cast<void*>(
                                              GetProcAddress(kernel32, "IsWow64Process2")))
                                        : nullptr;
  USHORT processMachine = IMAGE_FILE_MACHINE_UNKNOWN;
  USHORT hostMachine = IMAGE_FILE_MACHINE_UNKNOWN;
  if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &processMachine, &hostMachine)) {
    return hostMachine != IMAGE_FILE_MACHINE_I386;
  }
  BOOL wow64 = FALSE;
  // Not known: take it that it does, so the companion is started and a
  // failure to start it shown, as everywhere else.
  if (!IsWow64Process(GetCurrentProcess(), &wow64)) return true;
  return wow64 != FALSE;
#endif
}

bool ThisProcessRunsInAJob() {
  BOOL inJob = FALSE;
  return IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) && inJob;
}
