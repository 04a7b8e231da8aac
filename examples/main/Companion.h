#pragma once
// Starting and closing this product's companion.

#include "Processes.h"

// The safety net for a crash: a job whose processes the system ends when the
// last handle to it goes, which happens when this program ends in any way.
// Its one handle lives as long as this program. On a normal exit the
// companion is still closed with WM_CLOSE (CloseCompanion), so that its hook
// library is told to uninstall; after a crash there is no such call, and
// Windows removes the hooks of the ending companion's thread itself.
class CompanionJob {
 public:
  // Without a job when the system refuses one: the companion then runs as
  // before, just without the net, and `error` says why.
  CompanionJob();
  HANDLE get() const { return job_.get(); }
  DWORD error() const { return error_; }

 private:
  UniqueKernelHandle job_;
  DWORD error_ = ERROR_SUCCESS;
};

// Where the safety net stands for a started companion, in words for the
// user: empty when it holds.
std::wstring SafetyNetGap(const CompanionJob& job, const StartedProcess& companion);

// Starts the companion (Snapper.exe starts Snapper.x64.exe) from this program's folder, with no arguments (it
// reads none), inside the job when there is one. Null handle on failure, with
// the reason in the last-error code.
StartedProcess StartCompanion(const CompanionJob& job);

struct CompanionEnding {
  bool windowFound = false;  // a running companion's window was there to close
  DWORD processId = 0;
  bool ended = false;  // it exited within the time allowed
  DWORD exitCode = 0;
};

// Asks this product's running companion to close and waits for it to exit.
CompanionEnding CloseCompanion(DWORD timeoutMs);
