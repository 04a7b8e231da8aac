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

bool IsDrivePath(const std::wstring& path) {
  return path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
         path[1] == L':' && path[2] == L'\\';
}

// "\\server\share\...", but neither "\\?\" nor "\\.\", which already name a device.
bool IsUncPath(const std::wstring& path) {
  return path.compare(0, 2, L"\\\\") == 0 && path.compare(0, 4, L"\\\\?\\") != 0 &&
         path.compare(0, 4, L"\\\\.\\") != 0 && path.find(L'\\', 2) != std::wstring::npos;
}

// Whether the path holds anything that the "\\?\" form would pass on as it
// is where a plain call may not: a "/", a "." or ".." ("you cannot use
// forward slashes ..., or a period to represent the current directory, or
// double dots"), an empty name, or a name ending in "." or " " (names that
// "Naming Files, Paths, and Namespaces" says not to use). Such a path keeps
// its plain form.
bool NeedsNormalising(const std::wstring& path, std::wstring::size_type rootLength) {
  if (path.find(L'/') != std::wstring::npos) return true;
  std::wstring::size_type start = rootLength;
  for (;;) {
    const auto end = path.find(L'\\', start);
    const std::wstring name = path.substr(start, end - start);
    if (name.empty() || name.back() == L'.' || name.back() == L' ') return true;
    if (end == std::wstring::npos) return false;
    start = end + 1;
  }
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
  if (IsDrivePath(path) && !NeedsNormalising(path, 3)) return L"\\\\?\\" + path;
  if (IsUncPath(path) && !NeedsNormalising(path, 2)) return L"\\\\?\\UNC\\" + path.substr(2);
  return path;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Read whole: a path cut at 260 characters could name a different program or library.
std::wstring OwnPath() { return ModuleFileName(nullptr); }
