#include "Companion.h"

#include "tavrel_companion.h"

CompanionJob::CompanionJob() : job_(CreateJobObjectW(nullptr, nullptr)) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Silent breakaway: what the companion starts stays out of the job. On a
  // hand-over it opens this program, and that copy must not be ended with us.
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (!job_ || !SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    error_ = GetLastError();
    job_.reset();
  }
}

std::wstring SafetyNetGap(const CompanionJob& job, const StartedProcess& companion) {
  if (!companion.handle || companion.inJob) return L"";
  const std::wstring error = std::to_wstring(job.get() ? companion.jobError : job.error());
  return job.get() ? L"The companion runs outside this program's job (the system refused it, error " + error +
                         L"): it will not end should this program crash."
                   : L"This program has no job for its companion (the system refused one, error " + error +
                         L"): the companion will not end should this program crash.";
}

StartedProcess StartCompanion(const CompanionJob& job) {
  return StartProcess(SiblingPath(L".x64.exe"), L"", job.get());
}

CompanionEnding CloseCompanion(DWORD timeoutMs) {
  CompanionEnding ending;
  // By class and this product's caption, not by the process we started: if
  // ours found another companion of this product running, it handed over and
  // that one hosts the hook. Every product's companion has the same class, so
  // the caption keeps us off another product's.
  const HWND window = FindWindowW(TAVREL_COMPANION_WINDOW_CLASS, TAVREL_COMPANION_WINDOW_CAPTION);
  if (!window) return ending;
  ending.windowFound = true;
  GetWindowThreadProcessId(window, &ending.processId);
  // Opened before the request, so the exit code is still there to read after.
  const UniqueKernelHandle process(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ending.processId));
  PostMessageW(window, WM_CLOSE, 0, 0);
  if (!process) return ending;
  ending.ended =
      PumpMessagesUntil([&] { return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; },
                        timeoutMs, {process.get()});
  if (ending.ended) ending.exitCode = ExitCodeOf(process.get());
  return ending;
}
