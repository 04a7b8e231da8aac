// What another process can read of a process's windows, for the end-to-end
// driver and the 32-bit checker alike.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

inline std::wstring ClassNameOf(HWND window) {
  wchar_t name[256] = {};
  const int length = GetClassNameW(window, name, ARRAYSIZE(name));
  return std::wstring(name, length > 0 ? static_cast<size_t>(length) : 0);
}

inline std::wstring TextOf(HWND window) {
  wchar_t text[1024] = {};
  const int length = GetWindowTextW(window, text, ARRAYSIZE(text));
  return std::wstring(text, length > 0 ? static_cast<size_t>(length) : 0);
}

struct TopLevelWindowSearch {
  DWORD processId;
  const wchar_t* className;
  std::vector<HWND> found;
};

inline BOOL CALLBACK CollectTopLevelWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<TopLevelWindowSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->processId && ClassNameOf(window) == search->className) search->found.push_back(window);
  return TRUE;
}

// The top-level windows of the class that the process owns.
inline std::vector<HWND> TopLevelWindowsOf(DWORD processId, const wchar_t* className) {
  TopLevelWindowSearch search{processId, className, {}};
  EnumWindows(CollectTopLevelWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}
