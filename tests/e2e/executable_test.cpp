// The companion's file itself: it names only libraries that Windows always
// takes from its system folder, so none can be planted beside it, and it
// keeps address randomisation and data execution prevention.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

// The system's KnownDLLs and the libraries only they load: whatever lies
// beside a program, these come from the system folder.
const std::set<std::string> kSystemFolderOnly = {
    "advapi32", "clbcatq",  "combase",   "comdlg32", "coml2",    "difxapi",  "gdi32",
    "gdi32full", "gdiplus", "imagehlp",  "imm32",    "kernel32", "kernelbase", "msctf",
    "msvcrt",   "msvcp_win", "normaliz", "nsi",      "ntdll",    "ole32",    "oleaut32",
    "psapi",    "rpcrt4",   "sechost",   "setupapi", "shcore",   "shell32",  "shlwapi",
    "ucrtbase", "user32",   "win32u",    "wldap32",  "ws2_32"};

// A PE file read whole, with addresses inside it resolved to file offsets.
class PortableExecutable {
 public:
  explicit PortableExecutable(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    const auto* dos = At<IMAGE_DOS_HEADER>(0);
    if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    headers_ = At<IMAGE_NT_HEADERS64>(static_cast<size_t>(dos->e_lfanew));
    if (headers_ && (headers_->Signature != IMAGE_NT_SIGNATURE ||
                     headers_->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)) {
      headers_ = nullptr;
    }
  }

  // Null unless the file is a 64-bit PE image.
  const IMAGE_NT_HEADERS64* Headers() const { return headers_; }

  // The libraries named by the import and the delay-load import tables, lower case.
  std::vector<std::string> ImportedLibraries() const {
    std::vector<std::string> names;
    for (DWORD offset = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT); offset;
         offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
      const auto* entry = At<IMAGE_IMPORT_DESCRIPTOR>(offset);
      if (!entry || !entry->Name) break;
      names.push_back(StringAt(entry->Name));
    }
    for (DWORD offset = Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT); offset;
         offset += sizeof(IMAGE_DELAYLOAD_DESCRIPTOR)) {
      const auto* entry = At<IMAGE_DELAYLOAD_DESCRIPTOR>(offset);
      if (!entry || !entry->DllNameRVA) break;
      names.push_back(StringAt(entry->DllNameRVA));
    }
    return names;
  }

  DWORD DirectorySize(int index) const {
    return headers_ ? headers_->OptionalHeader.DataDirectory[index].Size : 0;
  }

 private:
  template <class T>
  const T* At(size_t offset) const {
    return offset + sizeof(T) <= bytes_.size() ? reinterpret_cast<const T*>(bytes_.data() + offset) : nullptr;
  }

  // The file offset of an address of the loaded image; 0 when no section holds it.
  DWORD FileOffset(DWORD address) const {
    if (!headers_) return 0;
    const auto* sections = IMAGE_FIRST_SECTION(headers_);
    for (WORD i = 0; i < headers_->FileHeader.NumberOfSections; ++i) {
      const IMAGE_SECTION_HEADER& section = sections[i];
      const DWORD size = std::max<DWORD>(section.Misc.VirtualSize, section.SizeOfRawData);
      if (address >= section.VirtualAddress && address < section.VirtualAddress + size)
        return section.PointerToRawData + (address - section.VirtualAddress);
    }
    return 0;
  }

  DWORD Directory(int index) const {
    if (!headers_ || !headers_->OptionalHeader.DataDirectory[index].Size) return 0;
    return FileOffset(headers_->OptionalHeader.DataDirectory[index].VirtualAddress);
  }

  std::string StringAt(DWORD address) const {
    std::string text;
    for (DWORD offset = FileOffset(address); offset && offset < bytes_.size() && bytes_[offset]; ++offset)
      text += static_cast<char>(std::tolower(static_cast<unsigned char>(bytes_[offset])));
    return text;
  }

  std::vector<char> bytes_;
  const IMAGE_NT_HEADERS64* headers_ = nullptr;
};

std::wstring CompanionFile() { return kCompanionUnderTest; }

TEST(Executable, ImportsOnlySystemFolderLibraries) {
  PortableExecutable companion(CompanionFile());
  ASSERT_NE(companion.Headers(), nullptr) << "not a 64-bit PE image";
  const std::vector<std::string> libraries = companion.ImportedLibraries();
  EXPECT_NE(std::find(libraries.begin(), libraries.end(), "kernel32.dll"), libraries.end())
      << "the import table was not read";
  for (const std::string& library : libraries) {
    const std::string name = library.size() > 4 && library.substr(library.size() - 4) == ".dll"
                                 ? library.substr(0, library.size() - 4)
                                 : library;
    EXPECT_TRUE(kSystemFolderOnly.count(name)) << library << " could be loaded from beside the companion";
  }
}

TEST(Executable, KeepsAddressRandomisationAndDataExecutionPrevention) {
  PortableExecutable companion(CompanionFile());
  ASSERT_NE(companion.Headers(), nullptr) << "not a 64-bit PE image";
  const WORD characteristics = companion.Headers()->OptionalHeader.DllCharacteristics;
  EXPECT_TRUE(characteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
  EXPECT_TRUE(characteristics & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA);
  EXPECT_TRUE(characteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
  // Without its relocations the loader cannot move the image, whatever the flags say.
  EXPECT_FALSE(companion.Headers()->FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED);
  EXPECT_GT(companion.DirectorySize(IMAGE_DIRECTORY_ENTRY_BASERELOC), 0u);
}

}  // namespace
}  // namespace e2e
