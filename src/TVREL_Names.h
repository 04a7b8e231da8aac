#pragma once
// The two named mutexes and the title of this product, read from the
// companion's own image as it starts (src/TVREL_Identity.h).

// Held by the main program while it runs; only ever probed here.
extern const wchar_t* MainProgramMutexName;
// Held by the running companion: the mark that one already runs.
extern const wchar_t* EscortMutexName;
// The application's title and the caption of the start-up boxes.
extern const wchar_t* ApplicationTitle;
