// Two products that both adopt the companion, in one session: each has its
// main program, companion and hook library in a folder of its own, built
// from its own product file. One is the product under test, with its
// companion; the other, another product whose reference programs the build
// made, with the companion built for it. Whichever starts first and whichever ends first,
// both companions run, each hosts its own product's hook, and ending one
// product leaves the other's companion and hook as they were.
//
// With TAVREL_E2E_SHARED_NAMES=1 the second folder holds this product's own
// files renamed to the other product's name, as if both were built from one
// product file: they then share the mutexes, and this case fails.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "reference_programs.h"
#include "scenario.h"
#include "tests/fixtures/test_log.h"

namespace e2e {
namespace {

bool SharedNames() {
  wchar_t value[8] = L"";
  GetEnvironmentVariableW(L"TAVREL_E2E_SHARED_NAMES", value, ARRAYSIZE(value));
  return std::wstring(value) == L"1";
}

std::wstring FullPath(const std::wstring& path) {
  wchar_t full[MAX_PATH * 2] = L"";
  const DWORD length = GetFullPathNameW(path.c_str(), ARRAYSIZE(full), full, nullptr);
  return std::wstring(full, length < ARRAYSIZE(full) ? length : 0);
}

std::wstring ImagePathOf(DWORD processId) {
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  wchar_t path[MAX_PATH * 2] = L"";
  DWORD size = ARRAYSIZE(path);
  if (!process || !QueryFullProcessImageNameW(process.get(), 0, path, &size)) return L"";
  return std::wstring(path, size);
}

std::optional<BY_HANDLE_FILE_INFORMATION> FileIdentity(const std::wstring& path) {
  const HANDLE opened = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  const UniqueHandle file(opened == INVALID_HANDLE_VALUE ? nullptr : opened);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file || !GetFileInformationByHandle(file.get(), &information)) return std::nullopt;
  return information;
}

// One file, however each path spells it (case, short names).
bool SameFile(const std::wstring& a, const std::wstring& b) {
  const auto first = FileIdentity(a);
  const auto second = FileIdentity(b);
  return first && second && first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
         first->nFileIndexHigh == second->nFileIndexHigh && first->nFileIndexLow == second->nFileIndexLow;
}

// One product as it lies on disk and runs.
struct Product {
  Product(std::wstring baseName, std::wstring inFolder) : base(std::move(baseName)), folder(std::move(inFolder)) {}

  std::wstring base;    // Snapper: Snapper.exe, Snapper.dll, Snapper.x64.exe, Snapper.x64.dll
  std::wstring folder;
  std::optional<ReferenceHook> hook;
  HANDLE mainProgram = nullptr;
  HANDLE companion = nullptr;
  DWORD companionId = 0;

  std::wstring File(const wchar_t* suffix) const { return folder + L"\\" + base + suffix; }
  std::string Name(const wchar_t* suffix) const { return fixture_log::ToUtf8(base + suffix); }

  // The hook is installed, by a process started from this product's companion file.
  bool HostedByItsOwnCompanion() const {
    const DWORD installer = hook->InstallerProcessId();
    return installer != 0 && SameFile(ImagePathOf(installer), File(L".x64.exe"));
  }
};

// Copies the built main program with its hook library and the 64-bit hook
// library, named after `builtBase`, and the companion into the product's
// folder under its own name.
void Place(const Product& product, const std::wstring& builtBase, const std::wstring& companion) {
  ASSERT_TRUE(CreateDirectoryW(product.folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  const std::wstring bin = BuildBinDirectory();
  for (const wchar_t* suffix : {L".exe", L".dll", L".x64.dll"}) {
    ASSERT_TRUE(CopyFileW((bin + L"\\" + builtBase + suffix).c_str(), product.File(suffix).c_str(), FALSE))
        << "cannot place " << product.Name(suffix) << ": " << GetLastError();
  }
  ASSERT_TRUE(CopyFileW(companion.c_str(), product.File(L".x64.exe").c_str(), FALSE))
      << "cannot place " << product.Name(L".x64.exe") << ": " << GetLastError();
}

void StartUntilItsHookRuns(Product& product, Processes& processes) {
  product.mainProgram = processes.Start(product.File(L".exe"));
  ASSERT_NE(product.mainProgram, nullptr);
  WaitFor(product.Name(L".x64.exe") + " hosting " + product.Name(L".x64.dll"),
          [&] { return product.HostedByItsOwnCompanion() || HasEnded(product.mainProgram); });
  ASSERT_FALSE(HasEnded(product.mainProgram))
      << product.Name(L".exe") << " ended (exit code " << ExitCodeOf(product.mainProgram)
      << ") instead of running beside the other product";
  ASSERT_TRUE(product.HostedByItsOwnCompanion())
      << product.Name(L".x64.dll") << " is not hosted by " << product.Name(L".x64.exe")
      << " (installer process " << product.hook->InstallerProcessId() << ")";
  product.companionId = product.hook->InstallerProcessId();
  product.companion = processes.Open(product.companionId);
  ASSERT_NE(product.companion, nullptr);
  // The main program, 32-bit, hooks the 32-bit processes with its own library.
  EXPECT_TRUE(IsThirtyTwoBit(product.mainProgram)) << product.Name(L".exe") << " is not 32-bit";
  EXPECT_EQ(product.hook->OwnInstallerProcessId(), GetProcessId(product.mainProgram))
      << product.Name(L".dll") << " is not installed by " << product.Name(L".exe");
}

// Still as it was when it started: the same companion runs and hosts its hook.
void ExpectUntouched(const Product& product) {
  EXPECT_FALSE(HasEnded(product.mainProgram)) << product.Name(L".exe") << " ended";
  EXPECT_FALSE(HasEnded(product.companion)) << product.Name(L".x64.exe") << " ended";
  EXPECT_EQ(product.hook->InstallerProcessId(), product.companionId)
      << product.Name(L".x64.dll") << " is no longer hosted by its companion";
}

// Closes the main program's window as a user would; it closes its companion.
void CloseByUser(const Product& product) {
  const auto windows =
      TopLevelWindowsOf(GetProcessId(product.mainProgram), (product.base + L"MainProgram").c_str());
  ASSERT_EQ(windows.size(), 1u) << "no window of " << product.Name(L".exe");
  PostMessageW(windows.front(), WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(product.mainProgram, kStepMs), WAIT_OBJECT_0)
      << product.Name(L".exe") << " did not end";
  EXPECT_EQ(ExitCodeOf(product.mainProgram), 0u);
  ASSERT_EQ(WaitForSingleObject(product.companion, kStepMs), WAIT_OBJECT_0)
      << product.Name(L".x64.exe") << " did not end with its main program";
  EXPECT_EQ(ExitCodeOf(product.companion), 0u);
  EXPECT_EQ(product.hook->InstallerProcessId(), 0u) << product.Name(L".x64.dll") << " still hooks";
}

struct Order {
  const char* name;
  bool otherStartsFirst;
  bool otherEndsFirst;
};

void PrintTo(const Order& order, std::ostream* out) { *out << order.name; }

class TwoProducts : public ::testing::TestWithParam<Order> {};

TEST_P(TwoProducts, EachCompanionHostsItsOwnHookAndEndsAlone) {
  SKIP_UNLESS_REFERENCE_PROGRAMS_FIT();
  const ReferenceProduct* otherProduct = OtherReferenceProduct();
  ASSERT_NE(otherProduct, nullptr) << "no reference programs of another product beside the driver";
  const Order& order = GetParam();
  const std::wstring& ownBase = UnderTest().identity.baseName;
  const std::wstring& otherBase = otherProduct->baseName;
  Scenario scenario{Layout{kCompanionUnderTest, ownBase, kCompanionFile, L""}};
  Product own{ownBase, FullPath(scenario.PathOf(L"."))};
  Product other{otherBase, FullPath(scenario.PathOf(L"..\\" + otherBase))};
  ASSERT_NO_FATAL_FAILURE(Place(own, own.base, kCompanionUnderTest));
  if (SharedNames()) {
    ASSERT_NO_FATAL_FAILURE(Place(other, own.base, kCompanionUnderTest));
  } else {
    ASSERT_NO_FATAL_FAILURE(Place(other, other.base, BuildBinDirectory() + L"\\" + other.base + L".x64.exe"));
  }
  own.hook.emplace(own.base);
  other.hook.emplace(other.base);
  Processes processes;

  Product& first = order.otherStartsFirst ? other : own;
  Product& second = order.otherStartsFirst ? own : other;
  ASSERT_NO_FATAL_FAILURE(StartUntilItsHookRuns(first, processes));
  ASSERT_NO_FATAL_FAILURE(StartUntilItsHookRuns(second, processes));
  ExpectUntouched(first);

  Product& endsFirst = order.otherEndsFirst ? other : own;
  Product& endsLast = order.otherEndsFirst ? own : other;
  ASSERT_NO_FATAL_FAILURE(CloseByUser(endsFirst));
  ExpectUntouched(endsLast);
  ASSERT_NO_FATAL_FAILURE(CloseByUser(endsLast));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, TwoProducts,
    ::testing::Values(Order{"ThisFirstEndsFirst", false, false}, Order{"ThisFirstEndsLast", false, true},
                      Order{"OtherFirstEndsFirst", true, true}, Order{"OtherFirstEndsLast", true, false}),
    [](const ::testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
