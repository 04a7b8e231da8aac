#include "Companion.h"

std::wstring SafetyNetGap(const StartedCompanion& companion) {
  if (companion.outcome().result != TAVREL_COMPANION_STARTED_WITHOUT_JOB) return L"";
  const std::wstring error = std::to_wstring(companion.outcome().error);
  return companion.job()
             ? L"The companion runs outside this program's job (the system refused it, error " + error +
                   L"): it will not end should this program crash."
             : L"This program has no job for its companion (the system refused one, error " + error +
                   L"): the companion will not end should this program crash.";
}
