#include "product_under_test.h"

#include "scenario.h"
#include "shell/Owners.h"
#include "shell/SysUtils.h"
#include "src/TVREL_Identity.h"
#include "tests/fixtures/test_log.h"

namespace e2e {
namespace {

enum class IdentityReading { kRead, kMissing, kMalformed, kUnloadable };

// Read through the companion's own loader, so the driver accepts exactly
// what the companion accepts.
IdentityReading ReadIdentity(const std::wstring& path, ProductIdentity& identity, std::string& fault) {
  const UniqueModule image(
      LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!image) {
    fault = fixture_log::ToUtf8(path) + ": cannot be read as an image (error " + std::to_string(GetLastError()) + ")";
    return IdentityReading::kUnloadable;
  }
  try {
    const TProductIdentity read = LoadProductIdentity(image.get());
    identity = {read.BaseName, read.MainProgramMutex, read.CompanionMutex, read.ApplicationTitle,
                read.WindowCaption};
    return IdentityReading::kRead;
  } catch (const EResNotFound& missing) {
    fault = fixture_log::ToUtf8(path) + ": " + fixture_log::ToUtf8(missing.Message());
    return IdentityReading::kMissing;
  } catch (const Exception& malformed) {
    fault = fixture_log::ToUtf8(path) + ": " + fixture_log::ToUtf8(malformed.Message());
    return IdentityReading::kMalformed;
  }
}

bool EndsWithNoCase(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() &&
         CompareStringOrdinal(text.c_str() + text.size() - end.size(), static_cast<int>(end.size()), end.c_str(),
                              static_cast<int>(end.size()), TRUE) == CSTR_EQUAL;
}

std::wstring FullPathOf(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (!length || length >= size) return path;
  full.resize(length);
  return full;
}

// The folder's one *.x64.exe (*.arm64.exe) that carries an identity, or a fault.
std::wstring CompanionInFolder(const std::wstring& folder, std::string& fault) {
  const std::wstring suffix = std::wstring(kArchitecture) + L".exe";
  std::vector<std::wstring> carriers;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((folder + L"\\*" + suffix).c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      // The pattern matches short names too: the long one decides.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !EndsWithNoCase(entry.cFileName, suffix.c_str()))
        continue;
      const std::wstring path = folder + L"\\" + entry.cFileName;
      ProductIdentity ignored;
      std::string why;
      const IdentityReading reading = ReadIdentity(path, ignored, why);
      if (reading == IdentityReading::kRead || reading == IdentityReading::kMalformed) carriers.push_back(path);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  if (carriers.size() == 1) return carriers.front();
  if (carriers.empty()) {
    fault = "no companion in " + fixture_log::ToUtf8(folder) + ": no *" + fixture_log::ToUtf8(suffix) + " there carries a product identity";
  } else {
    fault = "more than one companion in " + fixture_log::ToUtf8(folder) + ":";
    for (const std::wstring& path : carriers) fault += " " + fixture_log::ToUtf8(path.substr(folder.size() + 1));
    fault += "; give the one to test as COMPANION_UNDER_TEST";
  }
  return L"";
}

// COMPANION_UNDER_TEST as given, or the build's own companion beside the driver.
std::wstring ChosenCompanion(std::string& fault) {
  const std::wstring bin = BuildBinDirectory();
  const DWORD size = GetEnvironmentVariableW(L"COMPANION_UNDER_TEST", nullptr, 0);
  if (size == 0) return bin + L"\\" + TAVREL_E2E_BUILD_BASE_NAME + kArchitecture + L".exe";
  std::wstring given(size, L'\0');
  given.resize(GetEnvironmentVariableW(L"COMPANION_UNDER_TEST", given.data(), size));
  while (given.size() > 1 && (given.back() == L'\\' || given.back() == L'/')) given.pop_back();
  const std::wstring path = FullPathOf(BesideDriverUnlessFull(given));
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    fault = "COMPANION_UNDER_TEST names " + fixture_log::ToUtf8(path) + ", which does not exist";
    return L"";
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return CompanionInFolder(path, fault);
  return path;
}

ProductUnderTest ReadProductUnderTest() {
  ProductUnderTest product;
  product.companionPath = ChosenCompanion(product.fault);
  if (!product.fault.empty()) return product;
  if (ReadIdentity(product.companionPath, product.identity, product.fault) != IdentityReading::kRead) {
    product.fault = "the companion under test has no usable identity: " + product.fault;
    return product;
  }
  const std::wstring& base = product.identity.baseName;
  product.companionFile = base + kArchitecture + L".exe";
  product.mainProgramFile = base + L".exe";
  product.hookLibraryFile = base + kArchitecture + L".dll";
  product.mainProgramHookLibraryFile = base + L".dll";
  product.windowMaker32 = base + L"DemoWindows.exe";
  product.windowMaker64 = base + L"DemoWindows.x64.exe";
  product.mainProgramWindowClass = base + L"MainProgram";
  product.adopterFile = base + L"Adopter.exe";
  return product;
}

std::string Describe(const ReferenceProduct& product) {
  if (product.identity) return product.identity->Describe();
  return fixture_log::ToUtf8(product.baseName) + " (no readable " + fixture_log::ToUtf8(product.baseName) +
         fixture_log::ToUtf8(kArchitecture) + ".exe beside the driver)";
}

}  // namespace

bool ProductIdentity::operator==(const ProductIdentity& other) const {
  return baseName == other.baseName && mainProgramMutex == other.mainProgramMutex &&
         companionMutex == other.companionMutex && applicationTitle == other.applicationTitle &&
         windowCaption == other.windowCaption;
}

std::string ProductIdentity::Describe() const {
  return fixture_log::ToUtf8(baseName + L" (mutexes " + mainProgramMutex + L" and " + companionMutex + L", title \"" +
                             applicationTitle + L"\", caption \"" + windowCaption + L"\")");
}

std::optional<ProductIdentity> IdentityOf(const std::wstring& path, std::string* fault) {
  ProductIdentity identity;
  std::string why;
  if (ReadIdentity(path, identity, why) == IdentityReading::kRead) return identity;
  if (fault) *fault = why;
  return std::nullopt;
}

const ProductUnderTest& UnderTest() {
  static const ProductUnderTest product = ReadProductUnderTest();
  return product;
}

const std::vector<ReferenceProduct>& ReferenceProducts() {
  static const std::vector<ReferenceProduct> products = [] {
    std::vector<ReferenceProduct> read;
    // A build that makes no reference programs (the ARM64 one) lists none.
#ifndef TAVREL_E2E_NO_REFERENCE_PROGRAMS
    bool first = true;
    for (const wchar_t* base : {TAVREL_E2E_BUILD_BASE_NAME, TAVREL_E2E_OTHER_BASE_NAME}) {
      read.push_back({base, IdentityOf(BuildBinDirectory() + L"\\" + base + kArchitecture + L".exe"), first});
      first = false;
    }
#endif
    return read;
  }();
  return products;
}

std::string ReferenceProgramsMismatch(bool adopterProgram) {
  if (ReferenceProducts().empty()) {
    return "no reference programs lie beside this driver: they are 32-bit and x64 programs, which the x64 "
           "companion's run places beside both companions";
  }
  std::string builtFor;
  for (const ReferenceProduct& product : ReferenceProducts()) {
    if (adopterProgram && !product.hasAdopterProgram) continue;
    if (product.identity == UnderTest().identity) return "";
    builtFor += (builtFor.empty() ? "" : " and ") + Describe(product);
  }
  return std::string(adopterProgram ? "the adopter's program beside the driver was built for "
                                    : "the reference programs beside the driver were built for ") +
         builtFor + "; the companion under test carries " + UnderTest().identity.Describe();
}

const ReferenceProduct* OtherReferenceProduct() {
  for (const ReferenceProduct& product : ReferenceProducts()) {
    if (product.baseName != UnderTest().identity.baseName) return &product;
  }
  return nullptr;
}

}  // namespace e2e
