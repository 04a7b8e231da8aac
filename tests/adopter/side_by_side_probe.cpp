// Runs the starter main programs of two stamped products at once, each from its own folder, as a user of both
// products would: each must start its own companion and neither may exclude the other. While both run, each product's
// main program holds its mutex and has its own hook library loaded, its companion runs with its own mutex, its own
// window caption and its own 64-bit hook library, and each product's hooks were installed by its own two processes
// and count a window made here. Closed one after the other, each main program closes its own companion only.
//
//   adopter_side_by_side_probe.exe FOLDER FOLDER
//
// Each FOLDER is laid out as an adopter ships it; the product's names are read from the identity of its companion,
// the one *.x64.exe in it. One line per step; exit code 0 when every step held. Everything it started has ended when
// it returns.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "probe_support.h"
#include "shell/SysUtils.h"
#include "src/TVREL_Identity.h"
#include "starter_calls.h"
#include "tavrel_companion.h"

namespace {

using namespace probe;

struct Product {
  std::wstring folder;  // with its trailing backslash
  std::wstring baseName, mainProgramMutex, companionMutex, windowCaption;
  Started main;
  HWND mainWindow = nullptr;
  UniqueKernelHandle companion;
  DWORD companionId = 0;
  HWND companionWindow = nullptr;
  UniqueKernelHandle callsMapping;
  const StarterCalls* calls = nullptr;
};

// The companion in `folder` and the names its identity gives; false, having said why, when there is none.
bool ReadProduct(const std::wstring& given, Product& product) {
  product.folder = given.back() == L'\\' ? given : given + L'\\';
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((product.folder + L"*.x64.exe").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    Step(false, L"no *.x64.exe in " + product.folder);
    return false;
  }
  const std::wstring companion = product.folder + found.cFileName;
  const bool another = FindNextFileW(search, &found) != FALSE;
  FindClose(search);
  if (another) {
    Step(false, L"more than one *.x64.exe in " + product.folder);
    return false;
  }
  const HMODULE image =
      LoadLibraryExW(companion.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!image) {
    Step(false, L"cannot read " + companion + L" (error " + Number(GetLastError()) + L")");
    return false;
  }
  try {
    const TProductIdentity identity = LoadProductIdentity(image);
    product.baseName = identity.BaseName;
    product.mainProgramMutex = identity.MainProgramMutex;
    product.companionMutex = identity.CompanionMutex;
    product.windowCaption = identity.WindowCaption;
  } catch (const Exception& fault) {
    Step(false, companion + L": " + fault.Message());
  }
  FreeLibrary(image);
  if (product.baseName.empty()) return false;
  Step(true, product.baseName + L": " + companion + L", companion mutex " + product.companionMutex +
                 L", window caption \"" + product.windowCaption + L"\"");
  return true;
}

// The class is every product's; the caption tells them apart.
HWND CompanionWindow(const Product& product) {
  return FindWindowW(TAVREL_COMPANION_WINDOW_CLASS, product.windowCaption.c_str());
}

bool AnyRuns(const Product& product) {
  return MutexExists(product.mainProgramMutex.c_str()) || MutexExists(product.companionMutex.c_str()) ||
         CompanionWindow(product) != nullptr;
}

// Starts the product's main program and waits for it and for the companion it starts.
bool StartProduct(Product& product) {
  const std::wstring mainProgram = product.folder + product.baseName + L".exe";
  product.main = Start(mainProgram, product.folder);
  if (!product.main.process) {
    Step(false, L"cannot start " + mainProgram + L" (error " + Number(GetLastError()) + L")");
    return false;
  }
  WaitFor([&] {
    return (product.mainWindow = MainWindowOf(product.main.id, product.baseName)) != nullptr ||
           !Running(product.main.process.get());
  });
  Step(product.mainWindow != nullptr, product.baseName + L".exe (pid " + Number(product.main.id) + L"): its window is up");
  if (!product.mainWindow) return false;
  WaitFor([&] {
    return (product.companionWindow = CompanionWindow(product)) != nullptr &&
           MutexExists(product.companionMutex.c_str());
  });
  if (product.companionWindow) GetWindowThreadProcessId(product.companionWindow, &product.companionId);
  if (product.companionId)
    product.companion.reset(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, product.companionId));
  Step(static_cast<bool>(product.companion), product.baseName + L".x64.exe (pid " + Number(product.companionId) +
                                                 L"): started by it, its window \"" + product.windowCaption +
                                                 L"\" up and its mutex held");
  if (!product.companion) return false;
  // The hooks' shared state, named after the product as starter_calls.h names it.
  const std::wstring callsName = L"Local\\" + product.baseName + L" hook calls";
  WaitFor([&] {
    product.callsMapping.reset(OpenFileMappingW(FILE_MAP_READ, FALSE, callsName.c_str()));
    return static_cast<bool>(product.callsMapping);
  });
  if (product.callsMapping)
    product.calls = static_cast<const StarterCalls*>(
        MapViewOfFile(product.callsMapping.get(), FILE_MAP_READ, 0, 0, sizeof(StarterCalls)));
  Step(product.calls != nullptr, product.baseName + L": the hooks' shared state " + callsName + L" exists");
  return product.calls != nullptr;
}

DWORD Installer(const Product& product, int build) {
  return static_cast<DWORD>(product.calls->installerProcessId[build]);
}

// What must hold of a product while the other runs too.
void CheckRunning(const Product& product) {
  const std::wstring& base = product.baseName;
  Step(Running(product.main.process.get()) && MutexExists(product.mainProgramMutex.c_str()),
       base + L".exe: runs and holds its mutex " + product.mainProgramMutex);
  Step(WaitFor([&] { return Loaded(product.main.id, product.folder + base + L".dll"); }),
       base + L".exe: its own " + base + L".dll loaded");
  Step(Running(product.companion.get()) && CompanionWindow(product) == product.companionWindow &&
           MutexExists(product.companionMutex.c_str()),
       base + L".x64.exe: the same one runs, its mutex " + product.companionMutex + L" and its window up");
  Step(WaitFor([&] { return Loaded(product.companionId, product.folder + base + L".x64.dll"); }),
       base + L".x64.exe: " + base + L".x64.dll loaded");
  Step(WaitFor([&] {
         return Installer(product, STARTER_32_BIT) == product.main.id &&
                Installer(product, STARTER_64_BIT) == product.companionId;
       }),
       base + L": hooks installed, 32-bit by process " + Number(Installer(product, STARTER_32_BIT)) +
           L", 64-bit by process " + Number(Installer(product, STARTER_64_BIT)));
}

// A window of this 64-bit process, made and destroyed: the product's companion hook, a WH_CBT hook of the desktop,
// must count it here.
void CountsWindowHere(const Product& product) {
  const LONG before = product.calls->windowsCreated[STARTER_64_BIT];
  const HWND made = CreateWindowExW(0, L"STATIC", L"side by side probe", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                    nullptr, nullptr);
  if (made) DestroyWindow(made);
  const LONG after = product.calls->windowsCreated[STARTER_64_BIT];
  Step(made && after > before, product.baseName + L".x64.dll: a window made here counted (" + Number(before) +
                                   L" before, " + Number(after) + L" after)");
}

// Closes the product's main program as its user would; it closes its own companion before it ends.
void CloseProduct(const Product& product) {
  const std::wstring& base = product.baseName;
  PostMessageW(product.mainWindow, WM_CLOSE, 0, 0);
  const bool ended = WaitForSingleObject(product.main.process.get(), kLimitMs) == WAIT_OBJECT_0;
  Step(ended && ExitCodeOf(product.main.process.get()) == 0,
       base + L".exe, closed: ended with exit code " + Number(ExitCodeOf(product.main.process.get())));
  Step(!Running(product.companion.get()) && ExitCodeOf(product.companion.get()) == 0,
       base + L".x64.exe: closed by it, exit code " + Number(ExitCodeOf(product.companion.get())));
  Step(!MutexExists(product.mainProgramMutex.c_str()) && !MutexExists(product.companionMutex.c_str()),
       base + L": both mutexes released");
}

int Run(int count, wchar_t** folders) {
  if (count != 2) {
    Step(false, L"usage: adopter_side_by_side_probe FOLDER FOLDER");
    return 1;
  }
  std::vector<std::unique_ptr<Product>> products;
  for (int i = 0; i < count; ++i) {
    products.push_back(std::make_unique<Product>());
    if (!ReadProduct(folders[i], *products.back())) return 1;
  }
  Product& first = *products[0];
  Product& second = *products[1];
  Step(first.mainProgramMutex != second.mainProgramMutex && first.companionMutex != second.companionMutex &&
           first.windowCaption != second.windowCaption,
       L"the two products' mutexes and captions differ");
  for (const auto& product : products) {
    if (AnyRuns(*product)) {
      Step(false, L"before the start: a main program or companion of " + product->baseName + L" already runs");
      return 1;
    }
  }

  // Whatever happens below, nothing started here outlives the probe; declared before the handles they end, so that
  // they run while those are open.
  std::vector<std::unique_ptr<EndOnReturn>> ends;
  for (auto& product : products) {
    const bool started = StartProduct(*product);
    ends.push_back(std::make_unique<EndOnReturn>(product->main.process.get()));
    ends.push_back(std::make_unique<EndOnReturn>(product->companion.get()));
    if (!started) return 1;
  }

  // Both at once: the second product's start took nothing from the first's.
  for (const auto& product : products) CheckRunning(*product);
  // While both run, the newer product's hook is the first this process's window reaches: "The SetWindowsHookEx
  // function always installs a hook procedure at the beginning of a hook chain" (About Hooks). Windows goes on to the
  // older one, for the newer calls CallNextHookEx, which "calls the next hook in the chain" (CallNextHookEx); Wine 8
  // here did not, so the older product's hook is counted once the newer one has closed, when it is first again.
  CountsWindowHere(second);
  // The second closed: the first and its companion run on.
  CloseProduct(second);
  Step(Running(first.main.process.get()) && Running(first.companion.get()) &&
           CompanionWindow(first) == first.companionWindow,
       first.baseName + L": still runs with its companion after " + second.baseName + L" closed");
  CountsWindowHere(first);
  CloseProduct(first);
  for (const auto& product : products) UnmapViewOfFile(product->calls);
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
  const int result = Run(count - 1, arguments + 1);
  Print(std::wstring(L"side by side: ") + (result == 0 ? L"every step held" : L"steps failed"));
  return result;
}
