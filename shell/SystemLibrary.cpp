#include "shell/SystemLibrary.h"

#include <string>

SystemLibrary::SystemLibrary(const wchar_t* fileName)
    : module_(LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
  // Windows 7 without its library-search update rejects the flag: name the
  // file in the system folder in full instead.
  if (module_ || GetLastError() != ERROR_INVALID_PARAMETER) return;
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  module_.reset(LoadLibraryW((std::wstring(folder, length) + L"\\" + fileName).c_str()));
}

void RestrictLibrarySearch() {
  // Looked up, not imported: a system without it must still start us.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (setDefaultDllDirectories && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) return;
  // Takes at least the working directory out of the search.
  SetDllDirectoryW(L"");
}
