#pragma once
// The main program's own hook: Tavrel.exe, 32-bit, loads Tavrel.dll from its
// folder and installs the hook for the 32-bit processes itself; the companion
// does the same with Tavrel.x64.dll for the 64-bit ones. Both builds of the
// library count into the product's hook counts, which this program holds
// and reads for either build.

#include "hook_counts.h"
#include "Owned.h"
#include "tavrel_hook.h"

class OwnHook {
 public:
  // Maps the counts, then loads the library; the hook is installed by Install.
  OwnHook();
  // Removes the hook, if installed, before the library goes.
  ~OwnHook();
  OwnHook(const OwnHook&) = delete;
  OwnHook& operator=(const OwnHook&) = delete;

  // The library is there with both entry points; else the last-error code says why.
  bool loaded() const { return loaded_; }
  DWORD loadError() const { return loadError_; }
  // False with the reason in the last-error code.
  bool Install();
  // What a build of the hook has counted: TAVREL_HOOK_32_BIT is this
  // program's, TAVREL_HOOK_64_BIT the companion's.
  TavrelHookSlot Counts(int build) const { return counts_.Read(build); }
  const TavrelHookCountsView& counts() const { return counts_; }

 private:
  // First: held for as long as the program runs, so the counts outlive the
  // libraries that write them.
  TavrelHookCountsView counts_;
  OwnedLibrary library_;
  TavrelInstallHookProc install_ = nullptr;
  TavrelUninstallHookProc uninstall_ = nullptr;
  bool loaded_ = false;
  DWORD loadError_ = ERROR_SUCCESS;
  bool installed_ = false;
};
