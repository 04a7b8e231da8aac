// The companion's file carries its product's identity: the version
// information and the icon named by its product file. The texts are compared
// with the product file's characters as written; the cases that read the
// companion's boxes and windows compare their captions with them too.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "product_resources.h"
#include "scenario.h"

namespace e2e {
namespace {

std::wstring CompanionPath() { return BuildBinDirectory() + L"\\" + kCompanionFile; }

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

  // The text under the resource's one language, code page 932; absent: none.
  std::optional<std::wstring> Text(const wchar_t* name) const {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\041103A4\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), key.c_str(), &value, &length)) return std::nullopt;
    return std::wstring(static_cast<const wchar_t*>(value));
  }

 private:
  std::vector<BYTE> data_;
};

TEST(Product, VersionInformationIsTheProductFiles) {
  const VersionResource version(CompanionPath());
  ASSERT_TRUE(version.Loaded()) << "no version information: " << GetLastError();
  const VS_FIXEDFILEINFO* fixed = version.Fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(kFileVersion[1], kFileVersion[0])));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(kFileVersion[3], kFileVersion[2])));
  EXPECT_EQ(fixed->dwProductVersionMS, static_cast<DWORD>(MAKELONG(kProductVersion[1], kProductVersion[0])));
  EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(MAKELONG(kProductVersion[3], kProductVersion[2])));
  for (const VersionText& expected : kVersionTexts) {
    const std::optional<std::wstring> text = version.Text(expected.name);
    if (*expected.value) {
      EXPECT_EQ(text, std::optional<std::wstring>(expected.value)) << expected.name;
    } else {
      EXPECT_EQ(text, std::nullopt) << expected.name << " should be left out";
    }
  }
}

// The header a main program builds with carries the texts escaped; they
// must be the product file's characters all the same.
TEST(Product, ContractHeaderCarriesTheProductFilesTexts) {
  EXPECT_EQ(std::wstring(TAVREL_COMPANION_TITLE), kApplicationTitle);
  EXPECT_EQ(std::wstring(TAVREL_COMPANION_WINDOW_CAPTION), kEscortCaption);
}

#pragma pack(push, 2)
struct IconDirectoryEntry {  // in an .ico file
  BYTE width, height, colours, reserved;
  WORD planes, bitsPerPixel;
  DWORD bytes, offset;
};
struct GroupIconEntry {  // in an RT_GROUP_ICON resource
  BYTE width, height, colours, reserved;
  WORD planes, bitsPerPixel;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

std::vector<BYTE> ResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type) {
  HRSRC info = FindResourceW(module, name, type);
  HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
  const auto* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  if (!bytes) return {};
  return std::vector<BYTE>(bytes, bytes + SizeofResource(module, info));
}

TEST(Product, IconIsTheProductFiles) {
  std::ifstream file((BuildBinDirectory() + L"\\" + kIconFile).c_str(), std::ios::binary);
  const std::vector<BYTE> icon{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_GE(icon.size(), 6u) << "no icon file beside the driver";
  const WORD count = *reinterpret_cast<const WORD*>(&icon[4]);
  ASSERT_GE(icon.size(), 6u + count * sizeof(IconDirectoryEntry));
  const auto* entries = reinterpret_cast<const IconDirectoryEntry*>(&icon[6]);

  const UniqueModule companion(LoadLibraryExW(CompanionPath().c_str(), nullptr,
                                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(companion) << GetLastError();
  const std::vector<BYTE> group = ResourceBytes(companion.get(), L"MAINICON", RT_GROUP_ICON);
  ASSERT_GE(group.size(), 6u) << "no MAINICON";
  ASSERT_EQ(*reinterpret_cast<const WORD*>(&group[4]), count) << "images in MAINICON";
  ASSERT_GE(group.size(), 6u + count * sizeof(GroupIconEntry));
  const auto* images = reinterpret_cast<const GroupIconEntry*>(&group[6]);
  for (WORD i = 0; i < count; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    EXPECT_EQ(images[i].width, entries[i].width);
    EXPECT_EQ(images[i].height, entries[i].height);
    ASSERT_EQ(images[i].bytes, entries[i].bytes);
    ASSERT_LE(entries[i].offset + entries[i].bytes, icon.size());
    const std::vector<BYTE> image = ResourceBytes(companion.get(), MAKEINTRESOURCEW(images[i].id), RT_ICON);
    EXPECT_TRUE(image == std::vector<BYTE>(icon.begin() + entries[i].offset,
                                           icon.begin() + entries[i].offset + entries[i].bytes))
        << "the image differs from the product's icon";
  }
}

}  // namespace
}  // namespace e2e
