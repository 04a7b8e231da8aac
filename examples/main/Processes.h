#pragma once
// Sibling files, starting them, and waiting without freezing the window.

#include <windows.h>

#include <functional>
#include <string>

#include "shell/Owners.h"

// This program's own path with its extension replaced: Tavrel.exe and
// ".x64.exe" give the companion Tavrel.x64.exe in the same folder.
std::wstring SiblingPath(const wchar_t* extension);

// A file of the given name in this program's folder.
std::wstring PathInOwnFolder(const wchar_t* fileName);

struct StartedProcess {
  UniqueKernelHandle handle;
  DWORD id = 0;
  // Given a job: whether the process runs in it, else the last-error code of
  // the refusal.
  bool inJob = false;
  DWORD jobError = ERROR_SUCCESS;
  // Started out of a job this program runs in, so that it could join ours.
  bool brokeAway = false;
};

// Null handle on failure, with the reason in the last-error code. Given a
// job, the process is put in it before it runs any code of its own; where
// the system refuses, as Windows 7 does for a process already in a job, it
// is started again out of the enclosing job where that job allows, and
// otherwise runs outside ours, saying so in `inJob` and `jobError`. Given an
// inheritable output handle, the process writes its standard output and
// error there.
StartedProcess StartProcess(const std::wstring& path, const std::wstring& arguments,
                            HANDLE job = nullptr, HANDLE output = nullptr);

// Exit code of a process that has ended; STILL_ACTIVE while it runs.
DWORD ExitCodeOf(HANDLE process);

// Runs this thread's messages while waiting, so that our window keeps answering
// other processes, until `done` holds or `timeoutMs` has passed. `wakeOn` are
// handles whose signalling makes `done` worth asking again at once; between
// them it is asked every few milliseconds.
bool PumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs,
                       std::initializer_list<HANDLE> wakeOn = {});
