#pragma once
// The main program's own hook: Tavrel.exe, 32-bit, loads Tavrel.dll from its
// folder and installs the hook for the 32-bit processes itself; the companion
// does the same with Tavrel.x64.dll for the 64-bit ones. The library's shared
// section is one copy for every process it is loaded in, so its counters read
// here tell what the hook saw elsewhere.

#include "shell/Owners.h"
#include "window_count.h"

class OwnHook {
 public:
  // Loads the library; the hook is installed by Install.
  OwnHook();
  // Removes the hook, if installed, before the library goes.
  ~OwnHook();
  OwnHook(const OwnHook&) = delete;
  OwnHook& operator=(const OwnHook&) = delete;

  // The library is there with every entry point; else the last-error code says why.
  bool loaded() const { return loaded_; }
  DWORD loadError() const { return loadError_; }
  // False with the reason in the last-error code.
  bool Install();
  LONG WindowCreations() const { return windowCreations_(); }
  DWORD InstallerProcessId() const { return installerProcessId_(); }

 private:
  UniqueModule library_;
  TavrelInstallHookProc install_ = nullptr;
  TavrelUninstallHookProc uninstall_ = nullptr;
  TavrelHookedWindowCreationsProc windowCreations_ = nullptr;
  TavrelHookInstallerProcessIdProc installerProcessId_ = nullptr;
  bool loaded_ = false;
  DWORD loadError_ = ERROR_SUCCESS;
  bool installed_ = false;
};
