#pragma once
// The files of an installed arrangement, named by the companion's own rule,
// and the product's identity as the companion itself carries it: the check
// serves every product, and learns which from the companion it is pointed at.

#include <string>

#include "check/Report.h"

// The companion's resource IDENTITY (src/TVREL_Identity.h), copied out.
struct ProductIdentity {
  std::wstring baseName;
  std::wstring mainProgramMutex;
  std::wstring companionMutex;
  std::wstring applicationTitle;
  std::wstring windowCaption;
};

// Every product's companion window has this class; the caption tells the
// products apart (src/TVREL_Escort.h).
inline constexpr wchar_t kCompanionWindowClass[] = L"TEscortForm";

struct Arrangement {
  std::wstring folder;       // full path, no trailing backslash
  std::wstring companion;    // <folder>\<base>.x64.exe
  std::wstring mainProgram;  // from the companion's name, as the companion derives it
  std::wstring hookLibrary;  // likewise
  ProductIdentity identity;
};

// Reads the identity the companion at `path` carries, without running it;
// false with what was wrong in `problem`.
bool ReadProductIdentity(const std::wstring& path, ProductIdentity& identity, std::wstring& problem);

// Starts the main program as a user would and watches the companion it
// starts; ends everything it started, whatever happened.
void CheckLive(const Arrangement& arrangement, Report& report);
