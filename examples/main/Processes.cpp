#include "Processes.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Platform.h"
#include "shell/SysUtils.h"
#include "src/TVREL_Paths.h"

namespace {

constexpr DWORD kPollIntervalMs = 10;

struct Created {
  UniqueKernelHandle process;
  UniqueKernelHandle thread;
  DWORD id = 0;
};

// Null process on failure, with the reason in the last-error code.
Created Create(const std::wstring& path, const std::wstring& arguments, DWORD flags, HANDLE output) {
  std::wstring commandLine = L"\"" + path + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (output) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  PROCESS_INFORMATION started{};
  Created created;
  // Inheriting only matters for the output: this program makes no other
  // handle inheritable.
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, output != nullptr, flags, nullptr,
                      nullptr, &startup, &started)) {
    return created;
  }
  created.process.reset(started.hProcess);
  created.thread.reset(started.hThread);
  created.id = started.dwProcessId;
  return created;
}

}  // namespace

// The same rule the companion uses to find its siblings.
std::wstring SiblingPath(const wchar_t* extension) {
  return ChangeExtension(ModuleFileName(nullptr), extension);
}

std::wstring PathInOwnFolder(const wchar_t* fileName) {
  std::wstring path = ModuleFileName(nullptr);
  path.erase(path.find_last_of(L'\\') + 1);
  return path + fileName;
}

StartedProcess StartProcess(const std::wstring& path, const std::wstring& arguments,
                            HANDLE job, HANDLE output) {
  StartedProcess result;
  // Suspended until it is in the job: it does nothing at all outside it.
  Created created = Create(path, arguments, job ? CREATE_SUSPENDED : 0, output);
  if (!created.process) return result;
  if (job) {
    result.inJob = AssignProcessToJobObject(job, created.process.get()) != FALSE;
    result.jobError = result.inJob ? ERROR_SUCCESS : GetLastError();
    // "Windows 7 ...: The process must not already be assigned to a job; if
    // it is, the function fails with ERROR_ACCESS_DENIED" (AssignProcessToJobObject).
    // A child starts in its parent's job; out of it, where that job allows
    // breakaway, it can join ours. The first one has run nothing yet.
    if (!result.inJob && ThisProcessRunsInAJob()) {
      Created brokeAway = Create(path, arguments, CREATE_SUSPENDED | CREATE_BREAKAWAY_FROM_JOB, output);
      if (brokeAway.process && AssignProcessToJobObject(job, brokeAway.process.get())) {
        TerminateProcess(created.process.get(), 1);
        created = std::move(brokeAway);
        result.inJob = true;
        result.brokeAway = true;
        result.jobError = ERROR_SUCCESS;
      } else if (brokeAway.process) {
        TerminateProcess(brokeAway.process.get(), 1);
      }
    }
    if (ResumeThread(created.thread.get()) == static_cast<DWORD>(-1)) {
      const DWORD error = GetLastError();
      TerminateProcess(created.process.get(), 1);
      SetLastError(error);
      return StartedProcess{};
    }
  }
  result.handle = std::move(created.process);
  result.id = created.id;
  return result;
}

DWORD ExitCodeOf(HANDLE process) {
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  return code;
}

bool PumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs,
                       std::initializer_list<HANDLE> wakeOn) {
  const std::vector<HANDLE> handles(wakeOn);
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (done()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kPollIntervalMs));
    MsgWaitForMultipleObjectsEx(static_cast<DWORD>(handles.size()), handles.data(), wait,
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // Leave it for the message loop that owns the program's ending.
        PostQuitMessage(static_cast<int>(message.wParam));
        return done();
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}
