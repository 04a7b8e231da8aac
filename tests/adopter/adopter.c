/* A main program as an adopter writes one, in plain C with the release's
 * headers only (the product's tavrel_companion.h, tavrel_hook.h and the
 * main-program helper): it runs the steps named on its command line in
 * order and prints one line for each,
 *   <step>: <result> error <code> exit code <code> process <id> - <reason>
 * then ends with exit code 0. The end-to-end driver reads what it printed
 * and checks what it can see of the companion meanwhile.
 *
 * Steps:
 *   mutex              holds the main program's mutex
 *   needed             whether a companion is needed
 *   start              starts the companion in a job made by the helper
 *   start-in-unassignable-job
 *                      starts it in a job of ours whose handle lacks
 *                      JOB_OBJECT_ASSIGN_PROCESS access
 *   wait               reads one line from standard input, for the driver
 *                      to look meanwhile
 *   running            whether a companion of the product runs
 *   close              closes it, waiting up to 10 s
 *   unresponsive-window  makes a window of the companion's class and caption
 *                      that ignores WM_CLOSE, on this thread
 *   close-briefly      closes it, waiting up to 1 s */
#include <stdio.h>
#include <string.h>

#include "tavrel_companion.h"
#include "tavrel_hook.h"
#include "tavrel_main_program.h"

#define ADOPTER_CLOSE_MS 10000
#define ADOPTER_BRIEF_CLOSE_MS 1000

static const char* ResultName(TavrelResult result) {
#define ADOPTER_NAME(value) \
  case value:               \
    return #value;
  switch (result) {
    ADOPTER_NAME(TAVREL_MAIN_PROGRAM_MUTEX_HELD)
    ADOPTER_NAME(TAVREL_MAIN_PROGRAM_ALREADY_RUNS)
    ADOPTER_NAME(TAVREL_MAIN_PROGRAM_MUTEX_FAILED)
    ADOPTER_NAME(TAVREL_COMPANION_NEEDED)
    ADOPTER_NAME(TAVREL_COMPANION_NOT_NEEDED)
    ADOPTER_NAME(TAVREL_COMPANION_STARTED_IN_JOB)
    ADOPTER_NAME(TAVREL_COMPANION_STARTED_WITHOUT_JOB)
    ADOPTER_NAME(TAVREL_COMPANION_FILE_MISSING)
    ADOPTER_NAME(TAVREL_COMPANION_NOT_STARTED)
    ADOPTER_NAME(TAVREL_COMPANION_RUNNING)
    ADOPTER_NAME(TAVREL_COMPANION_NOT_RUNNING)
    ADOPTER_NAME(TAVREL_COMPANION_CLOSED)
    ADOPTER_NAME(TAVREL_COMPANION_NO_WINDOW)
    ADOPTER_NAME(TAVREL_COMPANION_DID_NOT_END)
    ADOPTER_NAME(TAVREL_COMPANION_NOT_OPENED)
  }
#undef ADOPTER_NAME
  return "unknown";
}

static void Print(const char* step, TavrelOutcome outcome) {
  printf("%s: %s error %lu exit code %lu process %lu - %s\n", step, ResultName(outcome.result),
         (unsigned long)outcome.error, (unsigned long)outcome.exitCode, (unsigned long)outcome.processId,
         TavrelReason(outcome.result));
  fflush(stdout);
}

static LRESULT CALLBACK IgnoresClose(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) return 0;
  return DefWindowProcW(window, message, wParam, lParam);
}

/* FALSE with the reason printed. */
static BOOL MakeUnresponsiveWindow(void) {
  WNDCLASSW windowClass;
  ZeroMemory(&windowClass, sizeof windowClass);
  windowClass.lpfnWndProc = IgnoresClose;
  windowClass.hInstance = GetModuleHandleW(NULL);
  windowClass.lpszClassName = TAVREL_COMPANION_WINDOW_CLASS;
  if (!RegisterClassW(&windowClass) ||
      !CreateWindowExW(0, TAVREL_COMPANION_WINDOW_CLASS, TAVREL_COMPANION_WINDOW_CAPTION, WS_OVERLAPPED, 0, 0,
                       0, 0, NULL, NULL, windowClass.hInstance, NULL)) {
    printf("unresponsive-window: FAILED error %lu\n", (unsigned long)GetLastError());
    return FALSE;
  }
  printf("unresponsive-window: made\n");
  return TRUE;
}

/* A job handle that cannot assign processes: the job itself in `job`. */
static HANDLE UnassignableJob(HANDLE* job) {
  HANDLE limited = NULL;
  *job = CreateJobObjectW(NULL, NULL);
  if (*job && !DuplicateHandle(GetCurrentProcess(), *job, GetCurrentProcess(), &limited, JOB_OBJECT_QUERY, FALSE,
                               0)) {
    limited = NULL;
  }
  if (!limited) printf("unassignable job: FAILED error %lu\n", (unsigned long)GetLastError());
  return limited;
}

int main(int argc, char** argv) {
  HANDLE mutex = NULL;
  HANDLE job = NULL;
  HANDLE unassignable = NULL;
  TavrelCompanion companion;
  int failed = 0;
  int step;
  ZeroMemory(&companion, sizeof companion);
  for (step = 1; step < argc && !failed; ++step) {
    const char* name = argv[step];
    if (strcmp(name, "mutex") == 0) {
      Print(name, TavrelHoldMainProgramMutex(&mutex));
    } else if (strcmp(name, "needed") == 0) {
      Print(name, TavrelCompanionNeeded());
    } else if (strcmp(name, "start") == 0) {
      Print(name, TavrelStartCompanion(NULL, &companion));
    } else if (strcmp(name, "start-in-unassignable-job") == 0) {
      unassignable = UnassignableJob(&job);
      failed = unassignable == NULL;
      if (!failed) Print(name, TavrelStartCompanion(unassignable, &companion));
    } else if (strcmp(name, "wait") == 0) {
      char line[64];
      printf("wait: waiting\n");
      fflush(stdout);
      if (!fgets(line, sizeof line, stdin)) printf("wait: standard input ended\n");
    } else if (strcmp(name, "running") == 0) {
      Print(name, TavrelCompanionRunning());
    } else if (strcmp(name, "close") == 0) {
      Print(name, TavrelCloseCompanion(ADOPTER_CLOSE_MS));
    } else if (strcmp(name, "unresponsive-window") == 0) {
      failed = !MakeUnresponsiveWindow();
    } else if (strcmp(name, "close-briefly") == 0) {
      Print(name, TavrelCloseCompanion(ADOPTER_BRIEF_CLOSE_MS));
    } else {
      printf("%s: no such step\n", name);
      failed = 1;
    }
  }
  fflush(stdout);
  TavrelReleaseCompanion(&companion);
  if (unassignable) CloseHandle(unassignable);
  if (job) CloseHandle(job);
  if (mutex) CloseHandle(mutex);
  return failed;
}
