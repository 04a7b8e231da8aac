// The installation check: run against the folder an adopter ships, it
// checks the files the companion finds by name, their bitness, the hook
// libraries' exports and dependencies, the companion's identity and the
// files' signatures, and with --live runs the main program and watches
// its companion. One line per check; exit code 0 when nothing failed.
//
//   <base>.x64-check.exe FOLDER [--hook32 NAME] [--live]
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <set>
#include <vector>

#include "check/Arrangement.h"
#include "check/PeImage.h"
#include "check/Report.h"
#include "check/Signatures.h"
#include "product_identity.h"
#include "shell/SystemLibrary.h"
#include "shell/TextRules.h"
#include "src/TVREL_Paths.h"
#include "tavrel_companion.h"

namespace {

struct Options {
  std::wstring folder;
  std::wstring hook32;  // the main program's own hook library, when named
  bool live = false;
};

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--live") {
      options.live = true;
    } else if (argument == L"--hook32" && i + 1 < argc) {
      options.hook32 = argv[++i];
    } else if (options.folder.empty() && !argument.empty() && argument[0] != L'-') {
      options.folder = argument;
    } else {
      return false;
    }
  }
  return !options.folder.empty();
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
  return text;
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A file of the arrangement read, or the failure reported.
bool Inspect(const std::wstring& path, const wchar_t* role, Report& report, PeImage& image) {
  const std::wstring name = FileNamePart(path);
  if (!FileExists(path)) {
    report.Fail(L"files", name + L", " + role + L", is not in the folder",
                L"ship it there under exactly this name: the companion finds its siblings by its own name");
    return false;
  }
  std::wstring problem;
  if (!ReadPeImage(path, image, problem)) {
    report.Fail(L"files", name + L" " + problem, L"ship the built " + std::wstring(role) + L" under this name");
    return false;
  }
  return true;
}

// Returns whether the arrangement needs the companion at all.
bool CheckFiles(const Arrangement& arrangement, const Options& options, Report& report, PeImage& hook64,
                bool& hook64Usable, PeImage& hook32, bool& hook32Usable) {
  bool companionNeeded = true;
  const std::wstring mainName = FileNamePart(arrangement.mainProgram);
  PeImage main;
  if (Inspect(arrangement.mainProgram, L"the main program", report, main)) {
    if (main.machine == IMAGE_FILE_MACHINE_I386) {
      report.Ok(L"files", mainName + L": the main program, 32-bit");
    } else if (main.machine == IMAGE_FILE_MACHINE_AMD64) {
      companionNeeded = false;
      report.Warn(L"files", mainName + L" is 64-bit: it can load " + FileNamePart(arrangement.hookLibrary) +
                                L" itself and needs no companion",
                  L"ship the 32-bit main program with the companion, or the 64-bit one without it");
    } else {
      report.Fail(L"files", mainName + L" is " + MachineName(main.machine) + L", expected 32-bit",
                  L"build the main program for x86");
    }
  }
  const std::wstring companionName = FileNamePart(arrangement.companion);
  PeImage companion;
  if (Inspect(arrangement.companion, L"the companion", report, companion)) {
    if (companion.machine == IMAGE_FILE_MACHINE_AMD64 && !companion.isLibrary)
      report.Ok(L"files", companionName + L": the companion, 64-bit");
    else
      report.Fail(L"files", companionName + L" is " + MachineName(companion.machine) + L", expected a 64-bit program",
                  L"ship the companion from the kit or your release unchanged");
  }
  // "Process Interoperability", learn.microsoft.com: "On 64-bit Windows, a
  // 64-bit process cannot load a 32-bit dynamic-link library (DLL).
  // Additionally, a 32-bit process cannot load a 64-bit DLL."
  const std::wstring hookName = FileNamePart(arrangement.hookLibrary);
  if (Inspect(arrangement.hookLibrary, L"the 64-bit hook library", report, hook64)) {
    hook64Usable = hook64.machine == IMAGE_FILE_MACHINE_AMD64 && hook64.isLibrary;
    if (hook64Usable)
      report.Ok(L"files", hookName + L": the hook library, 64-bit");
    else
      report.Fail(L"files",
                  hookName + L" is " + (hook64.isLibrary ? L"a " : L"a program, not a ") + MachineName(hook64.machine) +
                      L" library: the 64-bit companion can load only a 64-bit library",
                  L"put the 64-bit (x86_64) build of your hook library there; the 32-bit one keeps another name");
  }
  if (!options.hook32.empty()) {
    const std::wstring path = arrangement.folder + L"\\" + options.hook32;
    if (Inspect(path, L"the main program's hook library", report, hook32)) {
      hook32Usable = hook32.machine == IMAGE_FILE_MACHINE_I386 && hook32.isLibrary;
      if (hook32Usable)
        report.Ok(L"files", options.hook32 + L": the main program's hook library, 32-bit");
      else
        report.Fail(L"files", options.hook32 + L" is " + MachineName(hook32.machine) +
                                  L": the 32-bit main program can load only a 32-bit library",
                    L"put the 32-bit (i686) build of your hook library there");
    }
  }
  return companionNeeded;
}

void CheckExports(const std::wstring& name, const PeImage& image, Report& report) {
  bool complete = true;
  for (const std::string wanted : {"InstallHook", "UninstallHook"}) {
    const auto& names = image.exportedNames;
    if (std::find(names.begin(), names.end(), wanted) != names.end()) continue;
    complete = false;
    // A 32-bit WINAPI function is exported as InstallHook@0 (or _InstallHook@0)
    // unless a .def file or --kill-at names it plainly; a C++ name is mangled.
    const auto decorated = std::find_if(names.begin(), names.end(), [&](const std::string& exported) {
      const size_t at = exported.find(wanted);
      return at != std::string::npos && (at == 0 || exported.compare(0, at, "_") == 0 || exported.rfind("_Z", 0) == 0);
    });
    if (decorated == names.end()) {
      report.Fail(L"exports", name + L" does not export " + Widen(wanted),
                  L"export InstallHook and UninstallHook, undecorated (extern \"C\")");
    } else if (decorated->rfind("_Z", 0) == 0) {
      report.Fail(L"exports", name + L" exports " + Widen(wanted) + L" only as the C++ name " + Widen(*decorated),
                  L"declare InstallHook and UninstallHook extern \"C\"");
    } else {
      report.Fail(L"exports", name + L" exports " + Widen(*decorated) + L", not " + Widen(wanted) +
                                  L": the compiler decorated the 32-bit WINAPI name",
                  L"export the plain names: list them in a .def file (EXPORTS InstallHook UninstallHook) "
                  L"or link with -Wl,--kill-at");
    }
  }
  if (complete) report.Ok(L"exports", name + L" exports InstallHook and UninstallHook");
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : L"";
}

// The names the system always loads from its own copies.
std::set<std::wstring> KnownLibraries() {
  std::set<std::wstring> known;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return known;
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[256];
    DWORD nameLength = 256;
    wchar_t data[MAX_PATH];
    DWORD dataSize = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataSize / sizeof(wchar_t)] = L'\0';
    known.insert(Lower(data));
  }
  RegCloseKey(key);
  return known;
}

// The companion loads its hook library by full path, and the system then
// looks for the library's imports in the companion's folder and the system
// folder only: never in the working directory or on PATH.
void CheckLoading(const Arrangement& arrangement, const PeImage& hook64, Report& report) {
  const std::wstring hookName = FileNamePart(arrangement.hookLibrary);
  const std::wstring systemFolder = SystemFolder();
  const std::set<std::wstring> known = KnownLibraries();
  std::set<std::wstring> visited{Lower(hookName)};
  struct Pending {
    std::wstring importer;
    std::vector<std::string> imports;
  };
  std::vector<Pending> pending{{hookName, hook64.importedLibraries}};
  bool resolved = true;
  size_t besideCount = 0;
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    for (const std::string& import : next.imports) {
      const std::wstring name = Widen(import);
      const std::wstring lower = Lower(name);
      // "Windows API sets", learn.microsoft.com: the loader maps an API set
      // contract name (api-ms-..., ext-ms-...) to its host library.
      if (lower.rfind(L"api-", 0) == 0 || lower.rfind(L"ext-", 0) == 0) continue;
      if (!visited.insert(lower).second) continue;
      const std::wstring beside = arrangement.folder + L"\\" + name;
      if (FileExists(beside)) {
        PeImage dependency;
        std::wstring problem;
        if (!ReadPeImage(beside, dependency, problem) || dependency.machine != IMAGE_FILE_MACHINE_AMD64) {
          resolved = false;
          report.Fail(L"loading",
                      name + L", which " + next.importer + L" imports, " +
                          (problem.empty() ? L"is " + MachineName(dependency.machine) : problem),
                      L"put the 64-bit build of " + name + L" beside " + hookName);
          continue;
        }
        ++besideCount;
        pending.push_back({name, dependency.importedLibraries});
        continue;
      }
      if (known.count(lower) || FileExists(systemFolder + L"\\" + name)) continue;
      resolved = false;
      report.Fail(L"loading",
                  name + L", which " + next.importer + L" imports, is neither beside " + hookName +
                      L" nor a system library: the companion cannot load " + hookName,
                  L"ship " + name + L" (64-bit) in this folder, or link it into " + next.importer + L" statically");
    }
  }
  if (resolved)
    report.Ok(L"loading", hookName + L": every library it imports is a system library" +
                              (besideCount ? L" or lies beside it (" + std::to_wstring(besideCount) + L")" : L""));
}

std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name) {
  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* translations = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &size) ||
      size < sizeof(Translation))
    return L"";
  wchar_t query[64];
  wsprintfW(query, L"\\StringFileInfo\\%04x%04x\\%s", translations->language, translations->codePage, name);
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &length) || !value) return L"";
  return std::wstring(value, length > 0 && value[length - 1] == L'\0' ? length - 1 : length);
}

std::wstring ExpectedVersionText(const std::wstring& name) {
  for (const VersionText& expected : kCompanionVersionTexts)
    if (name == expected.name) return expected.value;
  return L"";
}

void CheckIdentity(const Arrangement& arrangement, Report& report) {
  const std::wstring companionName = FileNamePart(arrangement.companion);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(arrangement.companion.c_str(), &ignored);
  std::vector<BYTE> block(size);
  if (size == 0 || !GetFileVersionInfoW(arrangement.companion.c_str(), 0, size, block.data())) {
    report.Fail(L"identity", companionName + L" carries no version information",
                L"ship the companion built from your product file");
    return;
  }
  bool agrees = true;
  for (const VersionText& expected : kCompanionVersionTexts) {
    const std::wstring found = VersionString(block, expected.name);
    if (found == expected.value) continue;
    agrees = false;
    report.Fail(L"identity",
                companionName + L" gives " + expected.name + L" \"" + found + L"\", the product's is \"" +
                    expected.value + L"\"",
                L"ship the companion built from the same product file as this check");
  }
  if (agrees)
    report.Ok(L"identity", companionName + L" is the companion of " + ExpectedVersionText(L"ProductName") +
                               L" " + ExpectedVersionText(L"ProductVersion") + L", file version " +
                               ExpectedVersionText(L"FileVersion"));
}

std::wstring HexCode(LONG code) {
  wchar_t text[16];
  wsprintfW(text, L"0x%08X", static_cast<unsigned>(code));
  return text;
}

void CheckSignatures(const Arrangement& arrangement, Report& report) {
  std::vector<std::wstring> files;
  for (const wchar_t* pattern : {L"\\*.exe", L"\\*.dll"}) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((arrangement.folder + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  std::sort(files.begin(), files.end());
  std::vector<std::wstring> unsignedFiles;
  std::set<std::wstring> signers;
  for (const std::wstring& name : files) {
    const Signature signature = ReadSignature(arrangement.folder + L"\\" + name);
    const std::wstring by = L"signed by \"" + signature.signer + L"\"";
    switch (signature.state) {
      case SignatureState::Unsigned:
        unsignedFiles.push_back(name);
        report.Ok(L"signature", name + L": not signed");
        break;
      case SignatureState::Trusted:
        signers.insert(signature.signerThumbprint);
        report.Ok(L"signature", name + L": " + by + L", valid and trusted");
        break;
      case SignatureState::SignedNotTrustedHere:
        signers.insert(signature.signerThumbprint);
        report.Warn(L"signature",
                    name + L": " + by + L", intact, but this machine does not trust its certificate (" +
                        HexCode(signature.verifyResult) + L")",
                    L"sign with a certificate your users' machines trust; a test certificate is trusted only "
                    L"where it is installed");
        break;
      case SignatureState::Invalid:
        signers.insert(signature.signerThumbprint);
        report.Fail(L"signature",
                    name + L": the signature is not valid (" + HexCode(signature.verifyResult) +
                        L"): the file changed after it was signed, or the signature is damaged",
                    L"sign the file again after its last change");
        break;
    }
  }
  if (!signers.empty() && !unsignedFiles.empty()) {
    std::wstring list;
    for (const std::wstring& name : unsignedFiles) list += (list.empty() ? L"" : L", ") + name;
    report.Warn(L"signature", L"signed and unsigned files mixed; not signed: " + list,
                L"sign every program and library you ship, or none");
  }
  if (signers.size() > 1)
    report.Warn(L"signature", L"the files are signed by " + std::to_wstring(signers.size()) + L" different certificates",
                L"sign every file with the same certificate");
}

}  // namespace

Arrangement ArrangementIn(const std::wstring& folder) {
  wchar_t full[32768];
  const DWORD length = GetFullPathNameW(folder.c_str(), 32768, full, nullptr);
  Arrangement arrangement;
  arrangement.folder = length > 0 && length < 32768 ? std::wstring(full, length) : folder;
  while (arrangement.folder.size() > 3 && arrangement.folder.back() == L'\\') arrangement.folder.pop_back();
  arrangement.companion = arrangement.folder + L"\\" TAVREL_COMPANION_FILE;
  arrangement.mainProgram = MainProgramPathFor(arrangement.companion);
  arrangement.hookLibrary = HookLibraryPathFor(arrangement.companion);
  return arrangement;
}

int wmain(int argc, wchar_t** argv) {
  RestrictLibrarySearch();
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Report().Note(L"usage: " TAVREL_BASE_NAME L".x64-check.exe FOLDER [--hook32 NAME] [--live]");
    return 2;
  }
  Report report;
  const Arrangement arrangement = ArrangementIn(options.folder);
  report.Note(L"Checking \"" + arrangement.folder + L"\" for " TAVREL_COMPANION_FILE);

  PeImage hook64, hook32;
  bool hook64Usable = false, hook32Usable = false;
  const bool companionNeeded = CheckFiles(arrangement, options, report, hook64, hook64Usable, hook32, hook32Usable);
  const std::wstring hookName = FileNamePart(arrangement.hookLibrary);
  if (hook64Usable) CheckExports(hookName, hook64, report);
  if (hook32Usable) CheckExports(options.hook32, hook32, report);
  if (hook64Usable) CheckLoading(arrangement, hook64, report);
  if (FileExists(arrangement.companion)) CheckIdentity(arrangement, report);
  CheckSignatures(arrangement, report);

  if (!options.live)
    report.Note(L"live: not run; --live starts " + FileNamePart(arrangement.mainProgram) + L" and ends it again");
  else if (!companionNeeded)
    report.Note(L"live: not run; a 64-bit main program starts no companion");
  else
    CheckLive(arrangement, report);
  return report.Finish();
}
