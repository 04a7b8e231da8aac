// The companion under test carries a whole product: version information,
// an icon and an identity whose names are the ones it shows. What holds for
// any companion stamped for any product; the exact values of a given product
// file are the build's own product tests' (tests/products).
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scenario.h"
#include "tests/fixtures/test_log.h"

namespace e2e {
namespace {

class VersionResource {
 public:
  explicit VersionResource(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    data_.resize(size);
    if (!size || !GetFileVersionInfoW(path.c_str(), 0, size, data_.data())) data_.clear();
  }

  bool Loaded() const { return !data_.empty(); }

  const VS_FIXEDFILEINFO* Fixed() const {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
      return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }

  // The language and code page pairs of \VarFileInfo\Translation, each as
  // the name of its block in StringFileInfo ("041103A4").
  std::vector<std::wstring> Languages() const {
    void* value = nullptr;
    UINT length = 0;
    std::vector<std::wstring> blocks;
    if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &value, &length)) return blocks;
    const auto* pairs = static_cast<const WORD*>(value);
    for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) {
      wchar_t block[9];
      swprintf(block, 9, L"%04X%04X", pairs[i], pairs[i + 1]);
      blocks.push_back(block);
    }
    return blocks;
  }

  // The text under one language; absent: none ("VerQueryValueW function":
  // \StringFileInfo\lang-codepage\string-name).
  std::optional<std::wstring> Text(const std::wstring& language, const wchar_t* name) const {
    const std::wstring key = L"\\StringFileInfo\\" + language + L"\\" + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), key.c_str(), &value, &length)) return std::nullopt;
    return std::wstring(static_cast<const wchar_t*>(value));
  }

 private:
  std::vector<BYTE> data_;
};

// "1.2.3" as the four numbers of a version, the missing ones 0; none unless
// the text is one to four numbers up to 65535 separated by dots.
std::optional<ULONGLONG> VersionNumbers(const std::wstring& text) {
  ULONGLONG numbers = 0;
  int parts = 0;
  size_t at = 0;
  for (;;) {
    size_t digits = 0;
    unsigned long part = 0;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && digits < 6) {
      part = part * 10 + (text[at++] - L'0');
      ++digits;
    }
    if (digits == 0 || part > 0xFFFF || ++parts > 4) return std::nullopt;
    numbers |= static_cast<ULONGLONG>(part) << (16 * (4 - parts));
    if (at == text.size()) return numbers;
    if (text[at++] != L'.') return std::nullopt;
  }
}

ULONGLONG Joined(DWORD mostSignificant, DWORD leastSignificant) {
  return (static_cast<ULONGLONG>(mostSignificant) << 32) | leastSignificant;
}

// Present, of one language at least, with the texts every product file
// gives, and the version texts naming the numbers the fixed part holds.
TEST(Product, VersionInformationIsWellFormed) {
  const VersionResource version(kCompanionUnderTest);
  ASSERT_TRUE(version.Loaded()) << "no version information: " << GetLastError();
  const VS_FIXEDFILEINFO* fixed = version.Fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  const std::vector<std::wstring> languages = version.Languages();
  ASSERT_FALSE(languages.empty()) << "no \\VarFileInfo\\Translation";
  for (const std::wstring& language : languages) {
    SCOPED_TRACE(fixture_log::ToUtf8(language));
    for (const wchar_t* name :
         {L"FileDescription", L"FileVersion", L"InternalName", L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
      const std::optional<std::wstring> text = version.Text(language, name);
      ASSERT_TRUE(text.has_value()) << fixture_log::ToUtf8(name) << " is missing";
      EXPECT_FALSE(text->empty()) << fixture_log::ToUtf8(name) << " is empty";
      ::testing::Test::RecordProperty(fixture_log::ToUtf8(name), fixture_log::ToUtf8(*text));
    }
    // Left out when the product has none, never present but empty.
    for (const wchar_t* name : {L"CompanyName", L"LegalCopyright"}) {
      const std::optional<std::wstring> text = version.Text(language, name);
      if (text) {
        EXPECT_FALSE(text->empty()) << fixture_log::ToUtf8(name) << " is present but empty";
      }
    }
    EXPECT_EQ(VersionNumbers(version.Text(language, L"FileVersion").value_or(L"")),
              std::optional<ULONGLONG>(Joined(fixed->dwFileVersionMS, fixed->dwFileVersionLS)))
        << "FileVersion names other numbers than the fixed file version";
    EXPECT_EQ(VersionNumbers(version.Text(language, L"ProductVersion").value_or(L"")),
              std::optional<ULONGLONG>(Joined(fixed->dwProductVersionMS, fixed->dwProductVersionLS)))
        << "ProductVersion names other numbers than the fixed product version";
  }
}

// It derives its siblings from its own file name, and the main program
// looks for it as <base>.x64.exe: the file must bear its identity's name.
TEST(Product, FileBearsItsIdentitysName) {
  const std::wstring path = kCompanionUnderTest;
  const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
  EXPECT_EQ(CompareStringOrdinal(name.c_str(), -1, kCompanionFile, -1, TRUE), CSTR_EQUAL)
      << "the companion is " << fixture_log::ToUtf8(name) << ", its identity names "
      << fixture_log::ToUtf8(kCompanionFile);
}

struct GroupIconEntry {  // in an RT_GROUP_ICON resource ("GRPICONDIRENTRY")
  BYTE width, height, colours, reserved;
  WORD planes, bitsPerPixel;
  DWORD bytes;
  WORD id;
} __attribute__((packed));

std::vector<BYTE> ResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type) {
  HRSRC info = FindResourceW(module, name, type);
  HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
  const auto* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  if (!bytes) return {};
  return std::vector<BYTE>(bytes, bytes + SizeofResource(module, info));
}

// MAINICON, the icon the shell shows for the file: each of its images is
// there, of the size the group gives, and the system makes an icon of it.
TEST(Product, IconIsPresentAndLoadable) {
  const UniqueModule companion(LoadLibraryExW(kCompanionUnderTest, nullptr,
                                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(companion) << GetLastError();
  const std::vector<BYTE> group = ResourceBytes(companion.get(), L"MAINICON", RT_GROUP_ICON);
  ASSERT_GE(group.size(), 6u) << "no MAINICON";
  const WORD count = *reinterpret_cast<const WORD*>(&group[4]);
  ASSERT_GE(count, 1) << "MAINICON has no image";
  ASSERT_GE(group.size(), 6u + count * sizeof(GroupIconEntry));
  const auto* images = reinterpret_cast<const GroupIconEntry*>(&group[6]);
  for (WORD i = 0; i < count; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    std::vector<BYTE> image = ResourceBytes(companion.get(), MAKEINTRESOURCEW(images[i].id), RT_ICON);
    ASSERT_EQ(image.size(), images[i].bytes) << "no image of the size the group gives";
    // Width 0 in a group entry means 256 ("GRPICONDIRENTRY").
    const int width = images[i].width ? images[i].width : 256;
    const int height = images[i].height ? images[i].height : 256;
    // "CreateIconFromResourceEx function": version 0x00030000 for the
    // format of icon images in resources.
    const HICON icon = CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE, 0x00030000,
                                                width, height, LR_DEFAULTCOLOR);
    EXPECT_NE(icon, nullptr) << "the system makes no icon of it: " << GetLastError();
    if (icon) DestroyIcon(icon);
  }
  // The shell's way, through the group: the image the system picks for its
  // large icon size loads.
  const HANDLE large = LoadImageW(companion.get(), L"MAINICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
  EXPECT_NE(large, nullptr) << "LoadImageW: " << GetLastError();
  if (large) DestroyIcon(static_cast<HICON>(large));
}

// The identity's names are the ones the running companion goes by: it holds
// the companion's mutex while the main program's is held, its hidden main
// window bears the window caption, and its boxes the title.
TEST(Product, RunningCompanionShowsItsIdentity) {
  Scenario scenario;  // no hook library: the start-up sequence reports it in a box
  UniqueHandle mainProgramMutex = HoldMutex(kMainProgramMutexName);
  Companion& companion = scenario.Start();
  const auto box = companion.WaitForMessageBox();
  ASSERT_TRUE(box.has_value()) << "no box for the missing hook library";
  EXPECT_EQ(box->caption, kApplicationTitle);
  ASSERT_TRUE(Dismiss(*box));
  const HWND window = companion.WaitForWindow(L"TEscortForm");
  ASSERT_NE(window, nullptr);
  wchar_t caption[256] = L"";
  GetWindowTextW(window, caption, ARRAYSIZE(caption));
  EXPECT_EQ(std::wstring(caption), kEscortCaption);
  EXPECT_EQ(FindWindowW(L"TEscortForm", kEscortCaption), window);
  EXPECT_TRUE(MutexExists(kEscortMutexName));

  PostMessageW(window, WM_CLOSE, 0, 0);
  const Companion::Ending ending = companion.WaitForEnd();
  ASSERT_TRUE(ending.exitCode.has_value()) << "the companion did not end";
  EXPECT_EQ(*ending.exitCode, 0u);
  EXPECT_FALSE(MutexExists(kEscortMutexName));
}

}  // namespace
}  // namespace e2e
