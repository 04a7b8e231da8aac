#include "src/TVREL_Paths.h"

#include <windows.h>

#include "shell/SysUtils.h"

std::wstring ChangeExtension(const std::wstring& path, const std::wstring& extension) {
  const auto delimiter = path.find_last_of(L".\\:");
  if (delimiter != std::wstring::npos && path[delimiter] == L'.')
    return path.substr(0, delimiter) + extension;
  return path + extension;
}

std::wstring MainProgramPathFor(const std::wstring& ownPath) {
  return ChangeExtension(ChangeExtension(ownPath, L""), L".exe");
}

std::wstring HookLibraryPathFor(const std::wstring& ownPath) {
  return ChangeExtension(ownPath, L".dll");
}

namespace {

// Whether every name after the root is one that the "\\?\" form passes on as
// a plain call would: none empty, none ending in "." or " " (so no "." or
// ".."), and no "/" anywhere ("you cannot use forward slashes ..., or a
// period to represent the current directory, or double dots"; names ending
// in "." or " " are ones "Naming Files, Paths, and Namespaces" says not to
// use).
bool PlainNames(const std::wstring& path, std::wstring::size_type root) {
  if (path.find(L'/') != std::wstring::npos) return false;
  wchar_t previous = L'\\';
  for (std::wstring::size_type i = root; i <= path.size(); ++i) {
    const wchar_t c = i < path.size() ? path[i] : L'\\';
    if (c == L'\\' && (previous == L'\\' || previous == L'.' || previous == L' ')) return false;
    previous = c;
  }
  return true;
}

}  // namespace

// "In the Windows API ..., the maximum length for a path is MAX_PATH, which is
// defined as 260 characters", its terminating null among them ("D:\some
// 256-character path string<NUL>"). "To specify an extended-length path, use
// the "\\?\" prefix", and "\\?\UNC\" for a UNC path (Microsoft Learn,
// "Maximum Path Length Limitation"). A path within the limit keeps the form
// it has always been given in.
std::wstring ExtendedLengthForm(const std::wstring& path) {
  if (path.size() < MAX_PATH) return path;
  const wchar_t drive = path[0] | 0x20;
  if (drive >= L'a' && drive <= L'z' && path.compare(1, 2, L":\\") == 0 && PlainNames(path, 3)) {
    return L"\\\\?\\" + path;
  }
  // "\\server\share\...", but not "\\?\" or "\\.\", which already name a device.
  if (path.compare(0, 2, L"\\\\") == 0 && path[2] != L'?' && path[2] != L'.' &&
      path.find(L'\\', 2) != std::wstring::npos && PlainNames(path, 2)) {
    return L"\\\\?\\UNC" + path.substr(1);
  }
  return path;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Read whole: a path cut at 260 characters could name a different program or library.
std::wstring OwnPath() { return ModuleFileName(nullptr); }
