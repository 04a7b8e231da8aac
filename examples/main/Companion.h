#pragma once
// The companion as this program holds it, through the main-program helper
// adopters take (examples/main-helper).

#include <windows.h>

#include <string>

#include "tavrel_main_program.h"

// A start of the companion and what it returned: its process and, where the
// helper made one, the kill-on-close job that ends it should this program
// crash. Held as long as the program runs, for the job's sake; released on
// destruction, which ends a companion still running in that job.
class StartedCompanion {
 public:
  // Starts it in `job`, or in a job of its own when null; on a 32-bit
  // Windows it starts nothing (TAVREL_COMPANION_NOT_NEEDED).
  explicit StartedCompanion(HANDLE job = nullptr) : outcome_(TavrelStartCompanion(job, &companion_)) {}
  ~StartedCompanion() { TavrelReleaseCompanion(&companion_); }
  StartedCompanion(const StartedCompanion&) = delete;
  StartedCompanion& operator=(const StartedCompanion&) = delete;

  const TavrelOutcome& outcome() const { return outcome_; }
  HANDLE process() const { return companion_.process; }
  DWORD id() const { return companion_.processId; }
  // The job it runs in or was refused by; null when the system made none.
  HANDLE job() const { return companion_.job; }
  bool brokeAway() const { return companion_.brokeAway != FALSE; }

 private:
  TavrelCompanion companion_{};  // zeroed: the helper reads it on a start
  TavrelOutcome outcome_;
};

// Where the safety net stands for a started companion, in words for the
// user: empty when it holds or nothing was started.
std::wstring SafetyNetGap(const StartedCompanion& companion);
