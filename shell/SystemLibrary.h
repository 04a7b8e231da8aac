#pragma once
// Libraries taken from the system folder only, and where every other library
// of the process may come from.

#include <windows.h>

#include "shell/Owners.h"

// A system library loaded at run time, for functions that not every system
// has: loaded from the system folder alone, never from beside the program,
// and freed with its owner. A library or function the system lacks is simply
// not there.
class SystemLibrary {
 public:
  SystemLibrary() = default;
  explicit SystemLibrary(const wchar_t* fileName);

  // The named function, or null.
  template <class Function>
  Function Find(const char* name) const {
    return module_ ? reinterpret_cast<Function>(
                         reinterpret_cast<void*>(GetProcAddress(module_.get(), name)))
                   : nullptr;
  }

 private:
  UniqueModule module_;
};

// For the rest of the process, libraries named without a folder are looked
// for in the program's folder and the system folder only: never in the
// working directory or on PATH. Call first, before anything else is loaded.
void RestrictLibrarySearch();
