#include "Demo.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>

#include "Companion.h"
#include "MainWindow.h"
#include "OwnHook.h"
#include "Platform.h"
#include "tavrel_companion.h"

namespace {

constexpr DWORD kStepTimeoutMs = 20000;
constexpr DWORD kTerminationTimeoutMs = 5000;
constexpr DWORD kHookPollIntervalMs = 200;
constexpr int kDemoWindowCount = 5;
// The window makers of each bitness; the 64-bit one also reads the
// companion's hook library, which this 32-bit program cannot load.
constexpr wchar_t kWindowMaker32[] = TAVREL_BASE_NAME L"DemoWindows.exe";
constexpr wchar_t kWindowMaker64[] = TAVREL_BASE_NAME L"DemoWindows.x64.exe";

bool MutexExists(const wchar_t* name) {
  const UniqueKernelHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name));
  return static_cast<bool>(mutex);
}

bool HasEnded(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

// How a process that should have ended by now did end.
struct Outcome {
  bool ended = false;  // by itself; otherwise it was ended by force
  DWORD exitCode = 0;
  bool Clean() const { return ended && exitCode == 0; }
  std::string Describe() const {
    if (!ended) return "DID NOT END in time (terminated)";
    return "ended (exit code " + std::to_string(exitCode) + ")";
  }
};

// One still running is ended by force, so the demo leaves nothing behind.
Outcome OutcomeOf(HANDLE process) {
  if (HasEnded(process)) return {true, ExitCodeOf(process)};
  TerminateProcess(process, 1);
  WaitForSingleObject(process, kTerminationTimeoutMs);
  return {};
}

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string result(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), result.data(), size,
                      nullptr, nullptr);
  return result;
}

std::wstring WindowText(HWND window) {
  wchar_t text[256] = L"";
  GetWindowTextW(window, text, ARRAYSIZE(text));
  return text;
}

// Where this runs, so the transcript says what it measured on.
std::string PlatformName() {
  const char* wine = WineVersion();
  return wine ? std::string("Wine ") + wine : std::string("Windows");
}

// This program is 32-bit, so the system is 64-bit: a process is 32-bit
// exactly when it runs under WoW64.
const char* BitnessOf(HANDLE process) {
  BOOL wow64 = FALSE;
  if (!IsWow64Process(process, &wow64)) return "bitness unknown";
  return wow64 ? "32-bit" : "64-bit";
}

// What the companion's hook library has counted, as the 64-bit window maker
// reads it.
struct CompanionHookReading {
  bool read = false;
  DWORD installerProcessId = 0;
  long windowCreations = 0;
  std::string failure;  // when not read
};

CompanionHookReading ReadCompanionHook() {
  CompanionHookReading reading;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    reading.failure = "no pipe (error " + std::to_string(GetLastError()) + ")";
    return reading;
  }
  const UniqueKernelHandle output(readEnd);
  UniqueKernelHandle input(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const StartedProcess reader = StartProcess(
      PathInOwnFolder(kWindowMaker64), L"--read \"" + SiblingPath(L".x64.dll") + L"\"", nullptr, input.get());
  const DWORD startError = GetLastError();
  // Ours closed, the pipe ends when the reader does.
  input.reset();
  if (!reader.handle) {
    reading.failure =
        Utf8(kWindowMaker64) + " could not be started (error " + std::to_string(startError) + ")";
    return reading;
  }
  PumpMessagesUntil([&] { return HasEnded(reader.handle.get()); }, kStepTimeoutMs, {reader.handle.get()});
  const Outcome outcome = OutcomeOf(reader.handle.get());
  std::string text;
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(output.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  unsigned long installer = 0;
  long creations = 0;
  if (outcome.Clean() && std::sscanf(text.c_str(), "%lu %ld", &installer, &creations) == 2) {
    reading.read = true;
    reading.installerProcessId = installer;
    reading.windowCreations = creations;
  } else {
    reading.failure = Utf8(kWindowMaker64) + " " + outcome.Describe() + (text.empty() ? "" : ": " + text);
  }
  return reading;
}

// A window maker's run: how many windows it made.
struct WindowsMade {
  DWORD processId = 0;
  std::string bitness;
  DWORD created = 0;
  std::string failure;  // when it did not end by itself
};

WindowsMade MakeWindows(const wchar_t* maker) {
  WindowsMade made;
  const StartedProcess process = StartProcess(PathInOwnFolder(maker), std::to_wstring(kDemoWindowCount));
  if (!process.handle) {
    made.failure = "could not be started (error " + std::to_string(GetLastError()) + ")";
    return made;
  }
  made.processId = process.id;
  made.bitness = BitnessOf(process.handle.get());
  // Pumping: on Windows the hook of the other bitness is called back on
  // the thread that installed it, this one for the 32-bit hook.
  PumpMessagesUntil([&] { return HasEnded(process.handle.get()); }, kStepTimeoutMs, {process.handle.get()});
  const Outcome outcome = OutcomeOf(process.handle.get());
  made.created = outcome.exitCode;
  if (!outcome.ended) made.failure = outcome.Describe();
  return made;
}

// Standard output, also for this GUI program: inherited when redirected,
// else the console of the command line that started it.
class Transcript {
 public:
  Transcript() : output_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    if (output_ && output_ != INVALID_HANDLE_VALUE) return;
    output_ = nullptr;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    console_.reset(console);
    output_ = console;
  }

  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list arguments;
    va_start(arguments, format);
    Write(format, arguments);
    va_end(arguments);
  }

  // One line per step: "ok" or "FAIL", then what was seen.
  bool Step(bool passed, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    ++(passed ? passed_ : failed_);
    std::string marked = std::string(passed ? "  ok    " : "  FAIL  ") + format;
    va_list arguments;
    va_start(arguments, format);
    Write(marked.c_str(), arguments);
    va_end(arguments);
    return passed;
  }

  int Finish() {
    Line("demo: %d passed, %d failed", passed_, failed_);
    return failed_ == 0 && passed_ > 0 ? 0 : 1;
  }

 private:
  void Write(const char* format, va_list arguments) {
    char line[1024];
    const int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
    if (length < 0 || !output_) return;
    const int used = std::min<int>(length, sizeof line - 2);
    line[used] = '\n';
    DWORD written = 0;
    WriteFile(output_, line, used + 1, &written, nullptr);
  }

  // Only the console handle is ours; the standard handle belongs to the process.
  UniqueKernelHandle console_;
  HANDLE output_;
  int passed_ = 0;
  int failed_ = 0;
};

class Demo {
 public:
  Demo(HINSTANCE instance, const CompanionJob& companionJob)
      : companionJob_(companionJob),
        window_(instance, hook_, [this](DWORD opener) { NoteOpenedAgain(opener); }) {}

  int Run() {
    transcript_.Line("%ls demo on %s", TAVREL_BASE_NAME, PlatformName().c_str());
    if (MainProgramHooks()) {
      OwnHookCountsAlone();
      if (CompanionStartsAndInstallsHook()) {
        CompanionHookCounts64BitWindows();
        BothHooksInstalled();
        SecondCompanionHandsOver();
      }
    }
    // Always, so that nothing of the demo stays running.
    CompanionCloses();
    return transcript_.Finish();
  }

 private:
  void NoteOpenedAgain(DWORD opener) {
    openerId_ = opener;
    // While it waits for this answer it cannot have exited: its exit code stays readable.
    // Query rights in full: Wine refuses the job query with the limited ones.
    opener_.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE,
                              opener));
    openerBitness_ = opener_ ? BitnessOf(opener_.get()) : "bitness unknown";
    // The companion opened it: the job's silent breakaway must have kept it out.
    BOOL inJob = FALSE;
    if (!companionJob_.get()) {
      openerJob_ = "; the companions run without a job (the system refused one)";
      openerOutsideJob_ = true;
    } else if (!opener_ || !IsProcessInJob(opener_.get(), companionJob_.get(), &inJob)) {
      openerJob_ = "; COULD NOT TELL whether it runs in the companions' job (error " +
                   std::to_string(GetLastError()) + ")";
    } else {
      openerJob_ = inJob ? "; it RUNS IN THE COMPANIONS' JOB" : "; outside the companions' job";
      openerOutsideJob_ = !inJob;
    }
  }

  // Its own hook first, as a main program that hooks by itself does before
  // it gains the companion.
  bool MainProgramHooks() {
    const bool windowUp = window_.Create();
    const bool installed = hook_.Install();
    const DWORD error = GetLastError();
    const bool ownInstaller = installed && hook_.InstallerProcessId() == GetCurrentProcessId();
    std::string hookState = "loaded, its hook installed by this process";
    if (!hook_.loaded()) {
      hookState = "COULD NOT BE LOADED (error " + std::to_string(hook_.loadError()) + ")";
    } else if (!installed) {
      hookState = "loaded, its hook COULD NOT BE INSTALLED (error " + std::to_string(error) + ")";
    } else if (!ownInstaller) {
      hookState = "loaded, its hook INSTALLED BY PID " + std::to_string(hook_.InstallerProcessId());
    }
    return transcript_.Step(
        windowUp && ownInstaller,
        "main program: %ls (%s, pid %lu) holds the main program's mutex; its window %s; %ls %s",
        TAVREL_MAIN_PROGRAM_FILE, BitnessOf(GetCurrentProcess()), GetCurrentProcessId(),
        windowUp ? "is up (hidden)" : "COULD NOT BE CREATED", TAVREL_MAIN_PROGRAM_HOOK_LIBRARY_FILE,
        hookState.c_str());
  }

  // Windows of a maker, counted by the main program's own hook.
  bool OwnHookCounts(const char* step, long& counted, WindowsMade& made) {
    const long before = hook_.WindowCreations();
    made = MakeWindows(kWindowMaker32);
    counted = hook_.WindowCreations() - before;
    if (!made.failure.empty()) {
      return transcript_.Step(false, "%s: %ls (pid %lu) %s", step, kWindowMaker32, made.processId,
                              made.failure.c_str());
    }
    return true;
  }

  void OwnHookCountsAlone() {
    long counted = 0;
    WindowsMade made;
    if (!OwnHookCounts("32-bit windows, own hook alone", counted, made)) return;
    transcript_.Step(made.created == kDemoWindowCount && counted >= kDemoWindowCount,
                     "32-bit windows, own hook alone: %ls (%s, pid %lu) created %lu of %d windows; "
                     "%ls counted %ld window creations in other processes",
                     kWindowMaker32, made.bitness.c_str(), made.processId, made.created, kDemoWindowCount,
                     TAVREL_MAIN_PROGRAM_HOOK_LIBRARY_FILE, counted);
  }

  // Reads the companion's hook until `done` holds for the reading, the
  // companion ends or the step's time is up; the last reading.
  template <class Done>
  CompanionHookReading WaitForCompanionHook(Done done) {
    CompanionHookReading reading;
    const ULONGLONG deadline = GetTickCount64() + kStepTimeoutMs;
    for (;;) {
      reading = ReadCompanionHook();
      if (!reading.read || done(reading) || HasEnded(companion_.handle.get()) ||
          GetTickCount64() >= deadline) {
        return reading;
      }
      PumpMessagesUntil([] { return false; }, kHookPollIntervalMs);
    }
  }

  bool CompanionStartsAndInstallsHook() {
    if (MutexExists(TAVREL_COMPANION_MUTEX)) {
      return transcript_.Step(false,
                              "companion: another %ls already runs; close it first", TAVREL_COMPANION_FILE);
    }
    companion_ = StartCompanion(companionJob_);
    if (!companion_.handle) {
      return transcript_.Step(false, "companion: %ls could not be started (error %lu)", TAVREL_COMPANION_FILE,
                              GetLastError());
    }
    const CompanionHookReading reading = WaitForCompanionHook(
        [&](const CompanionHookReading& read) { return read.installerProcessId == companion_.id; });
    if (!reading.read) {
      return transcript_.Step(false, "companion: %ls could not be read: %s", TAVREL_HOOK_LIBRARY_FILE,
                              reading.failure.c_str());
    }
    if (reading.installerProcessId != companion_.id) {
      if (HasEnded(companion_.handle.get())) {
        return transcript_.Step(false,
                                "companion: %ls (pid %lu) ended (exit code %lu) "
                                "instead of installing the hook",
                                TAVREL_COMPANION_FILE, companion_.id, ExitCodeOf(companion_.handle.get()));
      }
      return transcript_.Step(
          false, "companion: %ls (pid %lu) did not install the hook within %lu s", TAVREL_COMPANION_FILE,
          companion_.id, kStepTimeoutMs / 1000);
    }
    const HWND window = FindWindowW(TAVREL_COMPANION_WINDOW_CLASS, TAVREL_COMPANION_WINDOW_CAPTION);
    DWORD windowProcessId = 0;
    if (window) GetWindowThreadProcessId(window, &windowProcessId);
    const std::wstring caption = window ? WindowText(window) : L"";
    const bool mutexHeld = MutexExists(TAVREL_COMPANION_MUTEX);
    // The safety net: in this program's job, which ends it should this program crash.
    BOOL inJob = FALSE;
    const bool jobKnown =
        companionJob_.get() && IsProcessInJob(companion_.handle.get(), companionJob_.get(), &inJob);
    const char* job = !companionJob_.get() ? "without a job (the system refused one)"
                      : !jobKnown          ? "in a job? COULD NOT TELL"
                      : inJob              ? "in this program's job"
                                           : "OUTSIDE this program's job";
    return transcript_.Step(
        mutexHeld && windowProcessId == companion_.id && caption == TAVREL_COMPANION_WINDOW_CAPTION &&
            (!companionJob_.get() || (jobKnown && inJob)),
        "companion: %ls (%s, pid %lu) runs %s; presence mutex %s; window TEscortForm \"%s\" "
        "%s; %ls hook installed by pid %lu",
        TAVREL_COMPANION_FILE, BitnessOf(companion_.handle.get()), companion_.id, job,
        mutexHeld ? "held" : "MISSING", Utf8(caption).c_str(),
        windowProcessId == companion_.id ? "is its own" : "NOT FOUND in it", TAVREL_HOOK_LIBRARY_FILE,
        reading.installerProcessId);
  }

  void CompanionHookCounts64BitWindows() {
    const CompanionHookReading before = ReadCompanionHook();
    const WindowsMade made = MakeWindows(kWindowMaker64);
    const CompanionHookReading after = ReadCompanionHook();
    if (!made.failure.empty()) {
      transcript_.Step(false, "64-bit windows: %ls (pid %lu) %s", kWindowMaker64, made.processId,
                       made.failure.c_str());
      return;
    }
    if (!before.read || !after.read) {
      transcript_.Step(false, "64-bit windows: %ls could not be read: %s", TAVREL_HOOK_LIBRARY_FILE,
                       (before.read ? after : before).failure.c_str());
      return;
    }
    const long counted = after.windowCreations - before.windowCreations;
    counted64_ = counted;
    transcript_.Step(made.created == kDemoWindowCount && counted >= kDemoWindowCount,
                     "64-bit windows: %ls (%s, pid %lu) created %lu of %d windows; %ls in the companion "
                     "counted %ld window creations in other processes",
                     kWindowMaker64, made.bitness.c_str(), made.processId, made.created, kDemoWindowCount,
                     TAVREL_HOOK_LIBRARY_FILE, counted);
  }

  // Both hooks installed, the companion's last: whether the main program's
  // still counts is the platform's doing, not the companion's.
  void BothHooksInstalled() {
    long counted = 0;
    WindowsMade made;
    if (!OwnHookCounts("32-bit windows, both hooks installed", counted, made)) return;
    const bool bothCounted = counted >= kDemoWindowCount;
    if (PlatformRunsBothHookChains() || bothCounted || made.created != kDemoWindowCount) {
      transcript_.Step(made.created == kDemoWindowCount && bothCounted,
                       "32-bit windows, both hooks installed: %ls (%s, pid %lu) created %lu of %d windows; "
                       "%ls counted %ld window creations in other processes",
                       kWindowMaker32, made.bitness.c_str(), made.processId, made.created, kDemoWindowCount,
                       TAVREL_MAIN_PROGRAM_HOOK_LIBRARY_FILE, counted);
      return;
    }
    // Only what was measured: the companion's count when its own step read it.
    char companionCount[160] = "";
    if (counted64_) {
      std::snprintf(companionCount, sizeof companionCount, ", %ls %ld for the %d of %ls", TAVREL_HOOK_LIBRARY_FILE,
                    *counted64_, kDemoWindowCount, kWindowMaker64);
    }
    transcript_.Line("  note  %s runs only the hook installed last, the companion's: with both installed, "
                     "%ls counted %ld window creations for the %lu windows %ls (%s) made%s; Windows runs both",
                     PlatformName().c_str(), TAVREL_MAIN_PROGRAM_HOOK_LIBRARY_FILE, counted, made.created,
                     kWindowMaker32, made.bitness.c_str(), companionCount);
  }

  void SecondCompanionHandsOver() {
    const StartedProcess second = StartCompanion(companionJob_);
    if (!second.handle) {
      transcript_.Step(false, "second start: %ls could not be started (error %lu)", TAVREL_COMPANION_FILE,
                       GetLastError());
      return;
    }
    // Settled once the second companion has ended and the copy of this program
    // it opened has asked this one to come forward and ended too.
    PumpMessagesUntil(
        [&] { return HasEnded(second.handle.get()) && opener_ && HasEnded(opener_.get()); },
        kStepTimeoutMs, {second.handle.get()});
    const CompanionHookReading reading = ReadCompanionHook();
    const bool firstStillHosts =
        !HasEnded(companion_.handle.get()) && reading.read && reading.installerProcessId == companion_.id;
    const Outcome secondOutcome = OutcomeOf(second.handle.get());
    transcript_.Step(
        secondOutcome.Clean() && firstStillHosts,
        "second start: %ls (pid %lu) %s%s; companion pid %lu %s", TAVREL_COMPANION_FILE, second.id,
        secondOutcome.Clean() ? "found a companion running and " : "",
        secondOutcome.Describe().c_str(), companion_.id,
        firstStillHosts ? "still runs and hosts the hook" : "NO LONGER HOSTS THE HOOK");
    if (!opener_) {
      transcript_.Step(false,
                       "hand-over: no %ls asked this copy to come forward within %lu s", TAVREL_MAIN_PROGRAM_FILE,
                       kStepTimeoutMs / 1000);
      return;
    }
    const Outcome openerOutcome = OutcomeOf(opener_.get());
    transcript_.Step(
        openerOutcome.Clean() && openerId_ != GetCurrentProcessId() && openerOutsideJob_,
        "hand-over: %ls (%s, pid %lu) found this copy running, asked it to come forward and "
        "%s%s",
        TAVREL_MAIN_PROGRAM_FILE, openerBitness_.c_str(), openerId_, openerOutcome.Describe().c_str(),
        openerJob_.c_str());
  }

  void CompanionCloses() {
    const CompanionEnding ending = CloseCompanion(kStepTimeoutMs);
    // Whatever the request did, the companion started here must be gone now.
    if (companion_.handle) OutcomeOf(companion_.handle.get());
    if (!ending.windowFound) {
      transcript_.Step(false, "close: no TEscortForm window to send WM_CLOSE to");
      return;
    }
    const Outcome outcome{ending.ended, ending.exitCode};
    const CompanionHookReading reading = ReadCompanionHook();
    const bool hookRemoved = reading.read && reading.installerProcessId == 0;
    const bool mutexReleased = !MutexExists(TAVREL_COMPANION_MUTEX);
    transcript_.Step(
        ending.processId == companion_.id && outcome.Clean() && hookRemoved && mutexReleased,
        "close: WM_CLOSE to TEscortForm; companion pid %lu %s; %ls hook %s; presence mutex %s",
        ending.processId, outcome.Describe().c_str(), TAVREL_HOOK_LIBRARY_FILE,
        !reading.read ? ("COULD NOT BE READ: " + reading.failure).c_str()
                      : hookRemoved ? "removed" : "STILL INSTALLED",
        mutexReleased ? "released" : "STILL HELD");
  }

  const CompanionJob& companionJob_;
  Transcript transcript_;
  OwnHook hook_;
  MainWindow window_;
  StartedProcess companion_;
  std::optional<long> counted64_;  // once measured
  DWORD openerId_ = 0;
  UniqueKernelHandle opener_;
  std::string openerBitness_;
  std::string openerJob_;  // where it runs, for the transcript
  bool openerOutsideJob_ = false;
};

}  // namespace

int RunDemo(HINSTANCE instance, const CompanionJob& companionJob) {
  return Demo(instance, companionJob).Run();
}

int ReportDemoBlockedByRunningCopy() {
  Transcript transcript;
  transcript.Step(false, "another %ls already runs; close it first", TAVREL_MAIN_PROGRAM_FILE);
  return transcript.Finish();
}
