#pragma once
// What a Windows executable or library declares in its headers, read from
// the file itself: nothing of it is loaded or run.

#include <windows.h>

#include <string>
#include <vector>

struct PeImage {
  WORD machine = 0;  // IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_AMD64, ...
  bool isLibrary = false;
  std::vector<std::string> exportedNames;
  std::vector<std::string> importedLibraries;  // load-time imports only, not delay-loaded
};

// Reads `path`; on failure returns false with what was wrong in `problem`.
bool ReadPeImage(const std::wstring& path, PeImage& image, std::wstring& problem);

// "32-bit", "64-bit" or the machine number.
std::wstring MachineName(WORD machine);
