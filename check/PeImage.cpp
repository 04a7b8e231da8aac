#include "check/PeImage.h"

#include <cstring>

#include "shell/Owners.h"

namespace {

using Bytes = std::vector<unsigned char>;

template <class T>
bool ReadAt(const Bytes& bytes, size_t offset, T& value) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return true;
}

// Where an address relative to the image lies in the file.
struct Sections {
  std::vector<IMAGE_SECTION_HEADER> headers;

  bool FileOffset(DWORD rva, size_t& offset) const {
    for (const auto& section : headers) {
      const DWORD size = section.SizeOfRawData > section.Misc.VirtualSize && section.Misc.VirtualSize
                             ? section.Misc.VirtualSize
                             : section.SizeOfRawData;
      if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
        offset = size_t(section.PointerToRawData) + (rva - section.VirtualAddress);
        return true;
      }
    }
    return false;
  }
};

bool ReadText(const Bytes& bytes, const Sections& sections, DWORD rva, std::string& text) {
  size_t offset = 0;
  if (!sections.FileOffset(rva, offset) || offset >= bytes.size()) return false;
  const auto* start = reinterpret_cast<const char*>(bytes.data() + offset);
  const size_t length = strnlen(start, bytes.size() - offset);
  if (length == bytes.size() - offset) return false;
  text.assign(start, length);
  return true;
}

bool ReadExports(const Bytes& bytes, const Sections& sections, const IMAGE_DATA_DIRECTORY& directory,
                 std::vector<std::string>& names) {
  if (directory.VirtualAddress == 0) return true;
  size_t offset = 0;
  IMAGE_EXPORT_DIRECTORY exports;
  if (!sections.FileOffset(directory.VirtualAddress, offset) || !ReadAt(bytes, offset, exports)) return false;
  size_t namesOffset = 0;
  if (exports.NumberOfNames && !sections.FileOffset(exports.AddressOfNames, namesOffset)) return false;
  for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
    DWORD nameRva = 0;
    std::string name;
    if (!ReadAt(bytes, namesOffset + size_t(i) * sizeof(DWORD), nameRva) ||
        !ReadText(bytes, sections, nameRva, name))
      return false;
    names.push_back(name);
  }
  return true;
}

bool ReadImports(const Bytes& bytes, const Sections& sections, const IMAGE_DATA_DIRECTORY& directory,
                 std::vector<std::string>& libraries) {
  if (directory.VirtualAddress == 0) return true;
  size_t offset = 0;
  if (!sections.FileOffset(directory.VirtualAddress, offset)) return false;
  for (;; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR descriptor;
    if (!ReadAt(bytes, offset, descriptor)) return false;
    if (descriptor.Name == 0) return true;
    std::string name;
    if (!ReadText(bytes, sections, descriptor.Name, name)) return false;
    libraries.push_back(name);
  }
}

}  // namespace

bool ReadPeImage(const std::wstring& path, PeImage& image, std::wstring& problem) {
  const HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const UniqueKernelHandle file(opened == INVALID_HANDLE_VALUE ? nullptr : opened);
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > (1 << 30)) {
    problem = L"cannot be read";
    return false;
  }
  Bytes bytes(size_t(size.QuadPart));
  DWORD read = 0;
  if (!ReadFile(file.get(), bytes.data(), DWORD(bytes.size()), &read, nullptr) || read != bytes.size()) {
    problem = L"cannot be read";
    return false;
  }
  problem = L"is not a Windows executable or library (its headers are not those of a PE file)";

  IMAGE_DOS_HEADER dos;
  DWORD signature = 0;
  IMAGE_FILE_HEADER header;
  if (!ReadAt(bytes, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
      !ReadAt(bytes, size_t(dos.e_lfanew), signature) || signature != IMAGE_NT_SIGNATURE ||
      !ReadAt(bytes, size_t(dos.e_lfanew) + sizeof signature, header))
    return false;
  const size_t optionalOffset = size_t(dos.e_lfanew) + sizeof signature + sizeof header;
  WORD magic = 0;
  if (!ReadAt(bytes, optionalOffset, magic)) return false;

  IMAGE_DATA_DIRECTORY exportDirectory{}, importDirectory{};
  DWORD directoryCount = 0;
  const IMAGE_DATA_DIRECTORY* directories = nullptr;
  IMAGE_OPTIONAL_HEADER32 optional32;
  IMAGE_OPTIONAL_HEADER64 optional64;
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC && ReadAt(bytes, optionalOffset, optional32)) {
    directoryCount = optional32.NumberOfRvaAndSizes;
    directories = optional32.DataDirectory;
  } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC && ReadAt(bytes, optionalOffset, optional64)) {
    directoryCount = optional64.NumberOfRvaAndSizes;
    directories = optional64.DataDirectory;
  } else {
    return false;
  }
  if (directoryCount > IMAGE_DIRECTORY_ENTRY_EXPORT) exportDirectory = directories[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directoryCount > IMAGE_DIRECTORY_ENTRY_IMPORT) importDirectory = directories[IMAGE_DIRECTORY_ENTRY_IMPORT];

  Sections sections;
  const size_t sectionsOffset = optionalOffset + header.SizeOfOptionalHeader;
  for (WORD i = 0; i < header.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER section;
    if (!ReadAt(bytes, sectionsOffset + size_t(i) * sizeof section, section)) return false;
    sections.headers.push_back(section);
  }

  image.machine = header.Machine;
  image.isLibrary = (header.Characteristics & IMAGE_FILE_DLL) != 0;
  if (!ReadExports(bytes, sections, exportDirectory, image.exportedNames)) {
    problem = L"has an export directory that cannot be read";
    return false;
  }
  if (!ReadImports(bytes, sections, importDirectory, image.importedLibraries)) {
    problem = L"has an import directory that cannot be read";
    return false;
  }
  problem.clear();
  return true;
}

std::wstring MachineName(WORD machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
      return L"32-bit";
    case IMAGE_FILE_MACHINE_AMD64:
      return L"64-bit";
    default:
      return L"for machine " + std::to_wstring(machine);
  }
}
