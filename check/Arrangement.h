#pragma once
// The files of an installed arrangement, named by the companion's own rule.

#include <string>

#include "check/Report.h"

struct Arrangement {
  std::wstring folder;       // full path, no trailing backslash
  std::wstring companion;    // <folder>\<base>.x64.exe
  std::wstring mainProgram;  // from the companion's name, as the companion derives it
  std::wstring hookLibrary;  // likewise
};

Arrangement ArrangementIn(const std::wstring& folder);

// Starts the main program as a user would and watches the companion it
// starts; ends everything it started, whatever happened.
void CheckLive(const Arrangement& arrangement, Report& report);
