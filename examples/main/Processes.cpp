#include "Processes.h"

#include <algorithm>
#include <vector>

namespace {

constexpr DWORD kPollIntervalMs = 10;
// "The maximum path of 32,767 characters is approximate" (Maximum Path
// Length Limitation, learn.microsoft.com/windows/win32/fileio/maximum-file-path-limitation):
// a buffer this long holds any.
constexpr DWORD kLongestPath = 65536;

// This program's full path, however long; empty when it cannot be read.
std::wstring OwnPath() {
  for (DWORD capacity = MAX_PATH; capacity <= kLongestPath; capacity *= 2) {
    std::wstring path(capacity, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), capacity);
    if (length == 0) return L"";
    // A name that fills the buffer was cut short: GetModuleFileNameW then
    // "returns nSize" (learn.microsoft.com/windows/win32/api/libloaderapi/nf-libloaderapi-getmodulefilenamew).
    if (length < capacity) return path.substr(0, length);
  }
  return L"";
}

}  // namespace

std::wstring SiblingPath(const wchar_t* extension) {
  const std::wstring path = OwnPath();
  const size_t name = path.find_last_of(L'\\') + 1;
  const size_t dot = path.find_last_of(L'.');
  return (dot == std::wstring::npos || dot < name ? path : path.substr(0, dot)) + extension;
}

std::wstring PathInOwnFolder(const wchar_t* fileName) {
  std::wstring path = OwnPath();
  path.erase(path.find_last_of(L'\\') + 1);
  return path + fileName;
}

StartedProcess StartProcess(const std::wstring& path, const std::wstring& arguments, HANDLE job) {
  std::wstring commandLine = L"\"" + path + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  StartedProcess result;
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, job ? CREATE_SUSPENDED : 0,
                      nullptr, nullptr, &startup, &started)) {
    return result;
  }
  if (job) {
    AssignProcessToJobObject(job, started.hProcess);
    ResumeThread(started.hThread);
  }
  CloseHandle(started.hThread);
  result.handle.reset(started.hProcess);
  result.id = started.dwProcessId;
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
