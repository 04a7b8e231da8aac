#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "product_under_test.h"
#include "shell/SystemLibrary.h"
#include "tavrel_main_program.h"
#include "tests/fixtures/test_log.h"

namespace {

// Read window geometry in physical pixels, as the per-monitor aware
// companion sees it, not scaled for a DPI-unaware reader. Each way is looked
// up at run time, so that the driver also starts on Windows 7 and 8.1.
void ReadGeometryInPhysicalPixels() {
  using SetContextFunction = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  const auto setContext = reinterpret_cast<SetContextFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (setContext && setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
  using SetAwarenessFunction = HRESULT(WINAPI*)(int);
  const SystemLibrary shcore(L"shcore.dll");
  const auto setAwareness = shcore.Find<SetAwarenessFunction>("SetProcessDpiAwareness");
  const int perMonitorAware = 2;  // PROCESS_PER_MONITOR_DPI_AWARE
  if (setAwareness && SUCCEEDED(setAwareness(perMonitorAware))) return;
  SetProcessDPIAware();
}

// The locale name of a language identifier, such as ru-RU.
std::wstring LocaleNameOf(LANGID language) {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0);
  return name;
}

// A run made for another language (ctest's run of the message-box cases in
// Russian) names it in TAVREL_EXPECTED_LOCALE, and proves nothing unless
// the user's locale and user interface language are that one: the buttons
// of a box are in the language of the user interface ("MessageBoxExW
// function", learn.microsoft.com). Says in one line when they are not.
bool InTheExpectedLocale() {
  const char* expected = std::getenv("TAVREL_EXPECTED_LOCALE");
  if (!expected) return true;
  wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
  GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH);
  const std::wstring uiLanguage = LocaleNameOf(GetUserDefaultUILanguage());
  const std::wstring wanted(expected, expected + std::char_traits<char>::length(expected));
  if (locale == wanted && uiLanguage == wanted) return true;
  std::printf("this run is for the locale %s, but the user's locale is %s and the user interface language %s\n",
              expected, fixture_log::ToUtf8(locale).c_str(), fixture_log::ToUtf8(uiLanguage).c_str());
  return false;
}

// The kit's run.cmd asks which suites to run with --companions-needed: the
// companions this Windows needs, as the main-program helper decides it for a
// main program here. Says so for each and exits with their set, one bit each
// (TAVREL_X64_COMPANION, TAVREL_ARM64_COMPANION); run.cmd reads the code.
int SayCompanionsNeeded() {
  TavrelOutcome x64{};
  TavrelOutcome arm64{};
  TavrelCompanionsNeeded(&x64, &arm64);
  TavrelCompanionSet needed = 0;
  for (const auto& [name, bit, outcome] : {std::tuple{"x64", TAVREL_X64_COMPANION, x64},
                                           std::tuple{"ARM64", TAVREL_ARM64_COMPANION, arm64}}) {
    const bool isNeeded = outcome.result == TAVREL_COMPANION_NEEDED;
    if (isNeeded) needed |= bit;
    std::printf("The %s companion: %s\n", name,
                isNeeded ? "needed here: this Windows runs processes of its architecture."
                         : "not needed here: this Windows runs no processes of its architecture.");
    if (outcome.error) {
      std::printf("  (the system could not be asked, error %lu: this is the helper's assumption)\n",
                  static_cast<unsigned long>(outcome.error));
    }
  }
  return static_cast<int>(needed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--companions-needed") return SayCompanionsNeeded();
  ReadGeometryInPhysicalPixels();
  ::testing::InitGoogleTest(&argc, argv);
  if (!InTheExpectedLocale()) return 1;
  const e2e::ProductUnderTest& product = e2e::UnderTest();
  if (!product.fault.empty()) {
    std::printf("e2e: %s\n", product.fault.c_str());
    return 1;
  }
  // Not into a listing of the cases, which tools read line by line.
  if (!GTEST_FLAG_GET(list_tests)) {
    std::printf("Companion under test: %s, %s\n", fixture_log::ToUtf8(product.companionPath).c_str(),
                product.identity.Describe().c_str());
  }
  return RUN_ALL_TESTS();
}
