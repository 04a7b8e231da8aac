#pragma once
// The two named mutexes of this product, from the contract header generated
// from its product file: only the companion's main unit includes it.
#include "tavrel_companion.h"

// Held by the main program while it runs; only ever probed here.
inline constexpr wchar_t MainProgramMutexName[] = TAVREL_MAIN_PROGRAM_MUTEX;
// Held by the running companion: the mark that one already runs.
inline constexpr wchar_t EscortMutexName[] = TAVREL_COMPANION_MUTEX;
