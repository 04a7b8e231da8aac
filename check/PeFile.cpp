#include <windows.h>

#include "check/PeImage.h"
#include "shell/Owners.h"

namespace {

// Larger than any program or library an arrangement holds.
constexpr LONGLONG kMaxFileSize = 1LL << 30;

}  // namespace

bool ReadPeImage(const std::wstring& path, PeImage& image, std::wstring& problem) {
  const HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const UniqueKernelHandle file(opened == INVALID_HANDLE_VALUE ? nullptr : opened);
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size)) {
    problem = L"cannot be read (error " + std::to_wstring(GetLastError()) + L")";
    return false;
  }
  if (size.QuadPart > kMaxFileSize) {
    problem = L"is larger than 1 GB: not a program or library of this arrangement";
    return false;
  }
  std::vector<unsigned char> bytes(size_t(size.QuadPart));
  DWORD read = 0;
  if (!ReadFile(file.get(), bytes.data(), DWORD(bytes.size()), &read, nullptr) || read != bytes.size()) {
    problem = L"cannot be read (error " + std::to_wstring(GetLastError()) + L")";
    return false;
  }
  return ParsePeImage(bytes.data(), bytes.size(), image, problem);
}
