#include <windows.h>
#include <tlhelp32.h>

#include <functional>
#include <set>
#include <vector>

#include "check/Arrangement.h"
#include "shell/Owners.h"
#include "shell/TextRules.h"
#include "src/TVREL_Paths.h"

namespace {

// Long enough for a slow machine to start two programs and a companion; a
// limit to stop waiting, never a measure of speed.
constexpr DWORD kLimitMs = 20000;
constexpr DWORD kPollMs = 100;

std::wstring Seconds(DWORD ms) { return std::to_wstring(ms / 1000) + L" s"; }

std::wstring ImagePath(HANDLE process) {
  wchar_t path[32768];
  DWORD size = 32768;
  return QueryFullProcessImageNameW(process, 0, path, &size) ? std::wstring(path, size) : L"";
}

// A file by what it is, not by how it is named: a drive made with subst, a
// junction or a mapped drive names one file by several paths.
// GetFileInformationByHandle (learn.microsoft.com/windows/win32/api/
// fileapi/nf-fileapi-getfileinformationbyhandle): "You can compare the
// VolumeSerialNumber and FileIndex members returned in the
// BY_HANDLE_FILE_INFORMATION structure to determine if two paths map to the
// same target".
struct FileIdentity {
  DWORD volume = 0, indexHigh = 0, indexLow = 0;
  bool known = false;
  bool operator==(const FileIdentity& other) const {
    return known && other.known && volume == other.volume && indexHigh == other.indexHigh &&
           indexLow == other.indexLow;
  }
};

FileIdentity IdentityOf(const std::wstring& path) {
  FileIdentity identity;
  const HANDLE opened = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return identity;
  const UniqueKernelHandle file(opened);
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file.get(), &information)) return identity;
  identity.volume = information.dwVolumeSerialNumber;
  identity.indexHigh = information.nFileIndexHigh;
  identity.indexLow = information.nFileIndexLow;
  identity.known = true;
  return identity;
}

// The same file; by path only where a file cannot be opened to tell.
bool SameFile(const std::wstring& path, const std::wstring& other) {
  const FileIdentity first = IdentityOf(path), second = IdentityOf(other);
  if (first.known && second.known) return first == second;
  return SamePath(path, other);
}

// The processes running the file at `path`: ids, found by name and confirmed by the file's identity.
std::vector<DWORD> ProcessesRunning(const std::wstring& path) {
  std::vector<DWORD> ids;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  const UniqueKernelHandle owner(snapshot);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (!SamePath(entry.szExeFile, FileNamePart(path))) continue;
    const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (process && SameFile(ImagePath(process.get()), path)) ids.push_back(entry.th32ProcessID);
  }
  return ids;
}

// Every process of the arrangement the live check saw, held by handle from
// the moment it was seen, so that what is ended is what was started even
// should its id be reused; ended when the check ends, however it ends. A
// final look by file identity catches copies that came and went unseen: a
// broken arrangement may start a chain of them.
class EndEverythingStarted {
 public:
  explicit EndEverythingStarted(const Arrangement& arrangement) : arrangement_(arrangement) {}
  ~EndEverythingStarted() {
    for (int round = 0; round < 10; ++round) {
      for (const UniqueKernelHandle& process : held_) {
        if (TerminateProcess(process.get(), 1)) WaitForSingleObject(process.get(), kLimitMs);
      }
      if (!HoldEverythingRunning()) return;
    }
  }
  EndEverythingStarted(const EndEverythingStarted&) = delete;
  EndEverythingStarted& operator=(const EndEverythingStarted&) = delete;

  // The caller's handle keeps the id from being reused meanwhile.
  void Hold(HANDLE process) { Hold(GetProcessId(process)); }
  void Hold(DWORD id) {
    if (!ids_.count(id)) Add(id, OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                                            FALSE, id));
  }
  // Holds every copy of the main program and the companion running now;
  // returns whether any new one was found.
  bool HoldEverythingRunning() {
    const size_t before = held_.size();
    for (const std::wstring* path : {&arrangement_.mainProgram, &arrangement_.companion})
      for (const DWORD id : ProcessesRunning(*path)) Hold(id);
    return held_.size() != before;
  }
  // Ends the held copies of `path` but `except`.
  void End(const std::wstring& path, DWORD except) {
    HoldEverythingRunning();
    for (const UniqueKernelHandle& process : held_) {
      if (GetProcessId(process.get()) == except || !SameFile(ImagePath(process.get()), path)) continue;
      if (TerminateProcess(process.get(), 1)) WaitForSingleObject(process.get(), kLimitMs);
    }
  }

 private:
  void Add(DWORD id, HANDLE process) {
    if (!process) return;
    ids_.insert(id);
    held_.emplace_back(process);
  }

  const Arrangement& arrangement_;
  std::set<DWORD> ids_;
  std::vector<UniqueKernelHandle> held_;
};

bool WaitFor(const std::function<bool()>& done, DWORD limitMs = kLimitMs) {
  for (DWORD waited = 0;; waited += kPollMs) {
    if (done()) return true;
    if (waited >= limitMs) return false;
    Sleep(kPollMs);
  }
}

// Refused, a mutex exists all the same (OpenMutexW fails with
// ERROR_ACCESS_DENIED for one whose security refuses SYNCHRONIZE).
bool MutexExists(const std::wstring& name) {
  if (UniqueKernelHandle(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()))) return true;
  return GetLastError() == ERROR_ACCESS_DENIED;
}

struct Started {
  UniqueKernelHandle process;
  DWORD id = 0;
  DWORD error = ERROR_SUCCESS;
};

// As the shell starts a program: no job, no handles, its folder as the working directory.
Started Start(const std::wstring& path, const std::wstring& folder) {
  Started started;
  std::wstring commandLine = L"\"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION information{};
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &information)) {
    started.error = GetLastError();
    return started;
  }
  CloseHandle(information.hThread);
  started.process.reset(information.hProcess);
  started.id = information.dwProcessId;
  return started;
}

bool ModuleLoaded(DWORD processId, const std::wstring& path) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const UniqueKernelHandle owner(snapshot);
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    if (SamePath(FileNamePart(entry.szExePath), FileNamePart(path)) && SameFile(entry.szExePath, path)) return true;
  }
  return false;
}

// The message boxes a process shows: "caption: text" each. A message box
// is a dialog box, of the class "#32770" ("About Window Classes",
// learn.microsoft.com: "#32770 The class for a dialog box"), its text in
// its static controls.
std::vector<std::wstring> BoxesOf(DWORD processId) {
  struct Search {
    DWORD processId;
    std::vector<std::wstring> boxes;
  } search{processId, {}};
  EnumWindows(
      [](HWND window, LPARAM parameter) -> BOOL {
        auto& found = *reinterpret_cast<Search*>(parameter);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t className[64] = L"";
        if (owner != found.processId || !IsWindowVisible(window) || !GetClassNameW(window, className, 64) ||
            std::wstring(className) != L"#32770")
          return TRUE;
        wchar_t caption[256] = L"";
        GetWindowTextW(window, caption, 256);
        std::wstring text;
        for (HWND child = FindWindowExW(window, nullptr, L"Static", nullptr); child;
             child = FindWindowExW(window, child, L"Static", nullptr)) {
          wchar_t line[1024] = L"";
          if (GetWindowTextW(child, line, 1024) > 0) text += (text.empty() ? L"" : L" ") + std::wstring(line);
        }
        found.boxes.push_back(L"\"" + std::wstring(caption) + L"\": \"" + text + L"\"");
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.boxes;
}

// Whether the process runs in any job; false with the error when that cannot be told.
bool InSomeJob(HANDLE process, DWORD& error) {
  BOOL inJob = FALSE;
  error = IsProcessInJob(process, nullptr, &inJob) ? ERROR_SUCCESS : GetLastError();
  return inJob;
}

HWND CompanionWindow(const ProductIdentity& identity) {
  return FindWindowW(kCompanionWindowClass, identity.windowCaption.c_str());
}

}  // namespace

void CheckLive(const Arrangement& arrangement, Report& report) {
  const ProductIdentity& identity = arrangement.identity;
  const auto CompanionWindow = [&] { return ::CompanionWindow(identity); };
  const std::wstring& mainMutex = identity.mainProgramMutex;
  const std::wstring& caption = identity.windowCaption;
  const std::wstring mainName = FileNamePart(arrangement.mainProgram);
  const std::wstring companionName = FileNamePart(arrangement.companion);
  if (!ProcessesRunning(arrangement.mainProgram).empty() || !ProcessesRunning(arrangement.companion).empty()) {
    report.Fail(L"live", mainName + L" or " + companionName + L" from this folder already runs",
                L"close it and run the check again: the live part starts them itself");
    return;
  }
  // A copy from another folder holds the product's mutexes: a main program
  // started now would take it for its own running copy, and its mutex and
  // companion would be taken for ours.
  for (const std::wstring* mutex : {&identity.mainProgramMutex, &identity.companionMutex}) {
    if (!MutexExists(*mutex)) continue;
    report.Fail(L"live", L"another copy of the product runs: the mutex \"" + *mutex +
                             L"\" exists, and nothing of this folder runs",
                L"close every copy of the product, from whatever folder, and run the check again: the live part "
                L"starts its own");
    return;
  }
  EndEverythingStarted endEverything(arrangement);

  const Started main = Start(arrangement.mainProgram, arrangement.folder);
  if (!main.process) {
    report.Fail(L"live", L"cannot start " + mainName + L" (error " + std::to_wstring(main.error) + L")",
                L"make sure it starts when opened from this folder");
    return;
  }
  endEverything.Hold(main.process.get());
  // A companion that finds no main program's mutex opens the main program
  // and ends; the second main program is the sign of that. Extra copies are
  // ended as they appear, or a main program that never creates its mutex
  // would start one after the other.
  bool secondMainProgram = false;
  const auto endExtraCopies = [&] {
    endEverything.HoldEverythingRunning();
    if (ProcessesRunning(arrangement.mainProgram).size() <= 1) return;
    secondMainProgram = true;
    endEverything.End(arrangement.companion, 0);
    endEverything.End(arrangement.mainProgram, main.id);
  };
  WaitFor([&] {
    endExtraCopies();
    return secondMainProgram || CompanionWindow() || WaitForSingleObject(main.process.get(), 0) == WAIT_OBJECT_0;
  });
  // Whether the main program creates its mutex at all, if late.
  if (secondMainProgram) {
    WaitFor([&] {
      endExtraCopies();
      return MutexExists(mainMutex);
    });
  }

  if (!MutexExists(mainMutex)) {
    report.Fail(L"live mutex",
                mainName + L" ran " + Seconds(kLimitMs) + L" without the mutex \"" + mainMutex +
                    L"\": its companion takes it for not running, opens another " + mainName + L" and ends",
                L"create the mutex \"" + mainMutex +
                    L"\" when the program starts, before the companion, and hold it until the program ends");
    return;
  }
  if (secondMainProgram) {
    report.Fail(L"live order",
                L"a second " + mainName + L" was opened: the companion started before " + mainName +
                    L" had created its mutex, found none and handed over to a new " + mainName,
                L"create the mutex first, then start " + companionName);
    return;
  }
  report.Ok(L"live", mainName + L" started and holds its mutex");

  const HWND window = CompanionWindow();
  if (!window) {
    DWORD exitCode = 0;
    GetExitCodeProcess(main.process.get(), &exitCode);
    report.Fail(L"live",
                exitCode == STILL_ACTIVE
                    ? L"no companion window appeared within " + Seconds(kLimitMs) + L" of starting " + mainName
                    : mainName + L" ended (exit code " + std::to_wstring(exitCode) + L") before a companion appeared",
                L"start " + companionName + L" from " + mainName + L" once the mutex exists, and keep " + mainName +
                    L" running");
    return;
  }
  DWORD companionId = 0;
  GetWindowThreadProcessId(window, &companionId);
  // PROCESS_QUERY_INFORMATION too: with the limited right alone, which the
  // IsProcessInJob page allows, Wine 8 said here that the companion ran in no job.
  const UniqueKernelHandle companion(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, companionId));
  const std::wstring companionPath = companion ? ImagePath(companion.get()) : L"";
  if (companion) endEverything.Hold(companion.get());
  if (!SameFile(companionPath, arrangement.companion)) {
    report.Fail(L"live", L"the window \"" + caption + L"\" belongs to " +
                             (companionPath.empty() ? std::wstring(L"a process this check cannot open") : companionPath),
                L"start the companion from this folder, and close any other copy of the product");
    return;
  }
  report.Ok(L"live", companionName + L" appeared with its window \"" + caption + L"\"");

  if (MutexExists(identity.companionMutex))
    report.Ok(L"live", companionName + L" holds its mutex");
  else
    report.Fail(L"live", L"the companion's mutex \"" + identity.companionMutex + L"\" does not exist",
                L"use the companion built for this product");

  const std::wstring hookName = FileNamePart(arrangement.hookLibrary);
  // The companion loads its hook library after it makes its window; a
  // snapshot may also fail while the process is still loading modules
  // (CreateToolhelp32Snapshot: "If the function fails with ERROR_BAD_LENGTH,
  // retry the function until it succeeds"). So the check waits for it.
  if (WaitFor([&] {
        return ModuleLoaded(companionId, arrangement.hookLibrary) ||
               WaitForSingleObject(companion.get(), 0) == WAIT_OBJECT_0;
      }) &&
      ModuleLoaded(companionId, arrangement.hookLibrary))
    report.Ok(L"live", companionName + L" has " + hookName + L" loaded");
  else
    report.Fail(L"live", companionName + L" runs without " + hookName + L" loaded from this folder",
                L"see the companion's message box, and the files and loading lines above");

  // Any box the companion shows is a failure, with its text: it shows one
  // where its hook library failed, and waits on it. Looked for once it has
  // gone idle ("WaitForInputIdle": "Waits until the specified process has
  // finished processing its initial input and is waiting for user input
  // with no input pending"), which a box's own wait for the user is, and
  // once more before the end.
  WaitForInputIdle(companion.get(), kLimitMs);
  std::set<std::wstring> boxesSeen;
  const auto reportBoxes = [&] {
    for (const std::wstring& box : BoxesOf(companionId)) {
      if (!boxesSeen.insert(box).second) continue;
      report.Fail(L"live box", companionName + L" shows the message box " + box,
                  L"the table of error boxes in the adopters' guide says what each means; a hook library's "
                  L"error text is the one its InstallHook left (SetLastError)");
    }
  };
  reportBoxes();

  // Which job a process runs in cannot be asked from outside without a
  // handle to that job; whether it is the main program's shows when the
  // main program ends, below.
  DWORD jobError = ERROR_SUCCESS;
  if (InSomeJob(companion.get(), jobError))
    report.Ok(L"live job", companionName + L" runs in a job");
  else if (jobError != ERROR_SUCCESS)
    report.Warn(L"live job", L"cannot tell whether " + companionName + L" runs in a job (error " +
                                 std::to_wstring(jobError) + L")",
                L"the line on ending " + mainName + L" below tells whether the job holds it");
  else
    report.Fail(L"live job",
                companionName + L" runs in no job: if " + mainName + L" crashes, the companion keeps running",
                L"create a job with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE in " + mainName +
                    L" and assign the companion to it when you start it");

  const Started second = Start(arrangement.companion, arrangement.folder);
  if (second.process) endEverything.Hold(second.process.get());
  DWORD secondExit = STILL_ACTIVE;
  const bool secondEnded = second.process && WaitForSingleObject(second.process.get(), kLimitMs) == WAIT_OBJECT_0 &&
                           GetExitCodeProcess(second.process.get(), &secondExit);
  const size_t companions = ProcessesRunning(arrangement.companion).size();
  if (secondEnded && secondExit == 0 && companions == 1 && CompanionWindow() == window)
    report.Ok(L"live", L"a second " + companionName + L" ended at once, leaving one companion");
  else
    report.Fail(L"live",
                L"a second " + companionName + L" " +
                    (!second.process ? L"could not be started"
                     : !secondEnded  ? L"was still running after " + Seconds(kLimitMs)
                                     : L"ended with exit code " + std::to_wstring(secondExit)) +
                    L"; " + std::to_wstring(companions) + L" companions run",
                L"use the companion built for this product, unchanged");

  // "JOBOBJECT_BASIC_LIMIT_INFORMATION", learn.microsoft.com:
  // JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE "Causes all processes associated with
  // the job to terminate when the last handle to the job is closed"; and
  // "Terminating a Process": "open handles to kernel objects are closed
  // automatically when a process terminates".
  reportBoxes();
  if (boxesSeen.empty()) report.Ok(L"live box", companionName + L" showed no message box");

  TerminateProcess(main.process.get(), 1);
  if (WaitForSingleObject(companion.get(), kLimitMs) == WAIT_OBJECT_0)
    report.Ok(L"live job", companionName + L" ended when " + mainName + L" was ended abruptly");
  else
    report.Fail(L"live job",
                companionName + L" kept running " + Seconds(kLimitMs) + L" after " + mainName +
                    L" was ended abruptly",
                L"put the companion in a job of " + mainName +
                    L" with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, whose handle only " + mainName +
                    L" holds: when it ends, however it ends, its handles close and the job ends its processes");
}
