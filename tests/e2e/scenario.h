// Support for the end-to-end cases: a fresh scenario folder per case with the
// real companion and chosen fixtures under its sibling names, the companions
// started there, the named objects the driver holds, and what other processes
// can observe (windows, message boxes, exit codes, the fixtures' event log).
#pragma once

#include <windows.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "box_icons.h"
#include "product_under_test.h"
#include "shell/Owners.h"
#include "tests/support/windows_of.h"

namespace e2e {

// The names of the product under test, read from the companion under test
// before any case runs (product_under_test.h): its mutexes, the caption of
// its boxes and of its hidden main window, and the files it goes by.
inline const wchar_t* const kMainProgramMutexName = UnderTest().identity.mainProgramMutex.c_str();
inline const wchar_t* const kEscortMutexName = UnderTest().identity.companionMutex.c_str();
inline const wchar_t* const kApplicationTitle = UnderTest().identity.applicationTitle.c_str();
inline const wchar_t* const kEscortCaption = UnderTest().identity.windowCaption.c_str();
inline const wchar_t* const kCompanionFile = UnderTest().companionFile.c_str();
inline const wchar_t* const kMainProgramFile = UnderTest().mainProgramFile.c_str();
inline const wchar_t* const kHookLibraryFile = UnderTest().hookLibraryFile.c_str();
// The companion under test itself, wherever it lies: a full path.
inline const wchar_t* const kCompanionUnderTest = UnderTest().companionPath.c_str();

// The bound of one wait of a case. Each wait counts its own time from its
// start, so one that fails leaves the waits and assertions after it theirs.
inline constexpr DWORD kStepMs = 10000;

using UniqueHandle = UniqueKernelHandle;

class Deadline {
 public:
  explicit Deadline(DWORD milliseconds) : end_(GetTickCount64() + milliseconds) {}
  bool Passed() const { return GetTickCount64() >= end_; }
  DWORD RemainingMs() const {
    ULONGLONG now = GetTickCount64();
    return now >= end_ ? 0 : static_cast<DWORD>(end_ - now);
  }

 private:
  ULONGLONG end_;
};

// Checks the condition again after each short pause until it holds or the
// deadline passes; returns whether it held. Silent: for watches, where the
// condition not holding is the expected outcome.
template <typename Condition>
bool PollUntil(const Deadline& deadline, Condition condition) {
  for (;;) {
    if (condition()) return true;
    if (deadline.Passed()) return false;
    Sleep(20);
  }
}

// Records a failure naming the step that did not come within its time.
void ReportWaitFailed(const std::string& step, DWORD withinMs);

// One step of a case that must come: polls the condition for at most
// `withinMs` from now; when it does not hold by then, the failure names the
// step. Returns whether it held.
template <typename Condition>
bool WaitFor(const std::string& step, Condition condition, DWORD withinMs = kStepMs) {
  if (PollUntil(Deadline(withinMs), condition)) return true;
  ReportWaitFailed(step, withinMs);
  return false;
}

// How long a case watches for something that must not happen, such as a
// second box after the first.
inline constexpr DWORD kSettleMs = 1500;

// The normal count, or the long one when TAVREL_LONG_RUN=1 is set for a
// documented long run of the repeated cases.
int Repetitions(int normal, int longRun);

// Named objects as the driver holds them to stand in for other processes.
UniqueHandle HoldMutex(const wchar_t* name);
UniqueHandle HoldEvent(const wchar_t* name);
// A mutex whose empty access list lets no one else open it.
UniqueHandle HoldMutexDenyingAccess(const wchar_t* name);
bool MutexExists(const wchar_t* name);

// The text the companion's error box shows for a last-error code: the
// system's text without trailing blanks, controls and dots, then one dot.
std::wstring ErrorBoxTextFor(DWORD errorCode);

// The last-error code the platform leaves when it loads this file as a
// library; a file that does load fails the case.
DWORD ErrorOfLoading(const std::wstring& path);


struct MessageBoxView {
  HWND window = nullptr;
  std::wstring caption;
  std::wstring text;
  // The visible buttons by control ID, never by text: their texts are in
  // the language of the system's user interface ("MessageBoxExW function",
  // learn.microsoft.com: "The buttons are in the language of the system user
  // interface. Currently MessageBoxEx and MessageBox work the same way.").
  // That a button's ID is the value MessageBoxW returns for it (IDOK, 1, for
  // OK) is not documented; Wine 8 does so, and Dismiss relies on it too.
  std::vector<int> buttons;
  IconReading icon;
};

// A visible box of the process, read while it shows.
std::optional<MessageBoxView> FindMessageBox(DWORD processId);
// A box of the start-up sequence: caption kApplicationTitle, the text, the error
// icon and one OK button (IDOK).
void ExpectStartupErrorBox(const MessageBoxView& box, const wchar_t* text);

// Calls `create`, which creates a process and returns the creation's
// last-error code, again when Wine lost the new process while it started
// (scenario.cpp says when that happens); the code of the last call.
DWORD CreateAgainIfLost(const char* program, const std::function<DWORD()>& create);

// Starts a program with no arguments, as a user would: outside any scenario's
// job, in the driver's working directory. Its process handle, or none with
// the failure recorded.
// Given a job, as a launcher starts it: suspended until it is in the job; a
// refusal the platform documents is returned in `refusal`
// (DocumentedJobRefusal), any other one fails the case.
UniqueHandle StartProgram(const std::wstring& path, HANDLE job = nullptr, std::string* refusal = nullptr);

// Whether CreateProcessW starts the program at `path` when the command line
// alone names it (no lpApplicationName). A process it starts is ended before
// it runs any code of its own.
bool StartsFromCommandLineAlone(const std::wstring& path);

// The arguments of a command line as the platform splits it, program first.
std::vector<std::wstring> CommandLineArguments(const std::wstring& commandLine);

// Presses OK and waits for the box to go.
bool Dismiss(const MessageBoxView& box, DWORD withinMs = kStepMs);

class Companion {
 public:
  Companion(PROCESS_INFORMATION started)
      : process_(started.hProcess), thread_(started.hThread),
        processId_(started.dwProcessId), threadId_(started.dwThreadId) {}

  DWORD ProcessId() const { return processId_; }
  DWORD ThreadId() const { return threadId_; }
  bool IsRunning() const { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
  void Resume() const { ResumeThread(thread_.get()); }
  std::optional<DWORD> ExitCode() const;
  HWND Window(const wchar_t* className) const;
  // Each of these ends early, with nothing found, when the process ends.
  HWND WaitForWindow(const wchar_t* className, DWORD withinMs = kStepMs) const;
  std::optional<MessageBoxView> WaitForMessageBox(DWORD withinMs = kStepMs) const;
  // Watches the process for the settle time: true when it showed no box.
  bool ShowsNoBoxWithin(DWORD settleMs) const;

  struct Ending {
    std::optional<DWORD> exitCode;        // empty when it did not end in time
    std::vector<MessageBoxView> boxes;    // every box it showed meanwhile, dismissed
  };
  // Waits for the process to end, reading and dismissing any box it shows.
  Ending WaitForEnd(DWORD withinMs = kStepMs) const;

  void Terminate() const;

 private:
  UniqueHandle process_;
  UniqueHandle thread_;
  DWORD processId_;
  DWORD threadId_;
};

struct LogEntry {
  DWORD processId = 0;
  std::wstring source;   // "hook" or "main-program"
  std::vector<std::wstring> fields;  // event, then details
};

// Where the companion lies in the scenario and what lies beside it.
struct Layout {
  // The file copied in as the companion: a full path, or a file built beside the driver.
  const wchar_t* companionBuild = kCompanionUnderTest;
  std::wstring folder;                                 // below the case folder; "" for none
  std::wstring companionName = kCompanionFile;
  std::wstring mainProgramName = kMainProgramFile;        // where the stub goes; "" for none
  // When not 0: the companion's full path is made this many characters long
  // by folders below the case folder, in place of `folder`.
  size_t companionPathLength = 0;
};

class Scenario {
 public:
  // A fresh folder bin/scenarios/<case>/ holding the companion under test
  // (or another build of it, a full path or a file beside the driver) as
  // kCompanionFile and, as the main program kMainProgramFile, the stub that
  // logs how it was started.
  explicit Scenario(const wchar_t* companionBuild = kCompanionUnderTest);
  explicit Scenario(const Layout& layout);
  ~Scenario();
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  std::wstring PathOf(const std::wstring& fileName) const { return directory_ + L"\\" + fileName; }
  const std::wstring& CompanionPath() const { return companionPath_; }
  const std::wstring& StartDirectory() const { return startDirectory_; }
  // The companion's own name with ".dll" in place of its extension.
  const std::wstring& HookLibraryPath() const { return hookLibraryPath_; }

  // Copies a file built beside the driver into the scenario under the hook
  // library's name.
  void PlaceHookLibrary(const std::wstring& fixtureFileName) const;
  // Copies a file built beside the driver to any path.
  void PlaceFixture(const std::wstring& fixtureFileName, const std::wstring& targetPath) const;

  // Every process that ran in the scenario's job so far: the companions and
  // whatever they started. Only where the job holds them (JobRefusal).
  DWORD ProcessesStarted() const;
  // Empty while every companion is in the scenario's job; else why the
  // platform refused one (see SKIP_UNLESS_SCENARIO_JOB_HOLDS).
  const std::string& JobRefusal() const { return jobRefusal_; }

  Companion& Start();
  std::vector<Companion*> StartTogether(int count);
  // Started as this thread's debuggee (DEBUG_ONLY_THIS_PROCESS): it stops at
  // each debug event until this thread lets it go on.
  Companion& StartDebugged();

  std::vector<LogEntry> ReadLog() const;
  // The hook library's events in one process, details joined with blanks.
  std::vector<std::wstring> HookEventsOf(DWORD processId) const;
  // Main-program starts are logged with the command line, the working
  // directory and the id of the process that started it.
  std::vector<LogEntry> MainProgramStarts() const;
  std::vector<LogEntry> MainProgramStartsBy(DWORD processId) const;
  bool WaitForHookEvent(DWORD processId, const std::wstring& event, DWORD withinMs = kStepMs) const;
  bool WaitForMainProgramStarts(size_t count, DWORD withinMs = kStepMs) const;

 private:
  Companion& Launch(DWORD creationFlags);

  std::wstring directory_;
  std::wstring startDirectory_;
  std::wstring logPath_;
  std::wstring companionPath_;
  std::wstring hookLibraryPath_;
  UniqueHandle job_;  // ends whatever a case leaves behind, also if the driver dies
  std::string jobRefusal_;
  std::vector<std::unique_ptr<Companion>> companions_;
};

// The words for a job assignment the platform refused: "Windows 7 ...: The
// process must not already be assigned to a job; if it is, the function
// fails with ERROR_ACCESS_DENIED" (AssignProcessToJobObject), and a child
// starts in its parent's job. Anywhere else a refusal is a failure.
std::string DocumentedJobRefusal(const char* what, DWORD error);

// Cases that count the processes of the scenario's job first make sure the
// job holds them; where the platform refused, they are skipped, saying why,
// rather than count processes the job never caught.
#define SKIP_UNLESS_SCENARIO_JOB_HOLDS(scenario)               \
  do {                                                         \
    const std::string refusal_ = (scenario).JobRefusal();      \
    if (!refusal_.empty()) GTEST_SKIP() << refusal_;           \
  } while (false)

// Directory of the driver executable, where every built program lies.
std::wstring BuildBinDirectory();
// A full path as it is; a file name as the file beside the driver.
std::wstring BesideDriverUnlessFull(const std::wstring& path);

}  // namespace e2e
