// An exception that escapes the start-up sequence: the last-resort report.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <optional>
#include <string>

#include "scenario.h"

namespace e2e {
namespace {

// Splits "<class> がモジュール <module> の <16 hex digits> で発生しました。\r\n<message>\r\n"
// around the address, which depends on the build.
struct ReportText {
  std::wstring beforeAddress;
  std::wstring address;
  std::wstring afterAddress;
};

ReportText SplitAtAddress(const std::wstring& text, const std::wstring& beforeAddress) {
  ReportText parts;
  parts.beforeAddress = text.substr(0, beforeAddress.size());
  if (text.size() >= beforeAddress.size() + 16) {
    parts.address = text.substr(beforeAddress.size(), 16);
    parts.afterAddress = text.substr(beforeAddress.size() + 16);
  }
  return parts;
}

// The report's box: its caption, the class raised in the companion's module
// at a 16-digit address, the message with its closing dot, one OK button and
// the error icon.
void ExpectLastResortReport(const MessageBoxView& box, const std::wstring& exceptionClass,
                            const std::wstring& message) {
  EXPECT_EQ(box.caption, L"アプリケーションエラー");
  const std::wstring beforeAddress = exceptionClass + L" がモジュール " + std::wstring(kCompanionFile) + L" の ";
  ReportText report = SplitAtAddress(box.text, beforeAddress);
  EXPECT_EQ(report.beforeAddress, beforeAddress);
  EXPECT_EQ(report.address.size(), 16u);
  for (wchar_t digit : report.address) {
    EXPECT_TRUE(std::iswdigit(digit) || (digit >= L'A' && digit <= L'F')) << "address: " << box.text.c_str();
  }
  EXPECT_EQ(report.afterAddress, L" で発生しました。\r\n" + message + L".\r\n");
  EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
  EXPECT_EQ(box.icon, BoxIcon::Error);
}

// The companion built from its sources with a malformed main window, for
// the build's product: it goes by the identity in its own image, whichever
// companion the suite tests.
TEST(LastResortReport, MalformedMainWindowPropertiesEndWithExitCodeOne) {
  const wchar_t* const fixture = TAVREL_E2E_BUILD_BASE_NAME L"_badprops.exe";
  std::string fault;
  const std::optional<ProductIdentity> identity = IdentityOf(BesideDriverUnlessFull(fixture), &fault);
  ASSERT_TRUE(identity.has_value()) << fault;
  Scenario scenario(fixture);
  scenario.PlaceHookLibrary(L"hook_ok.dll");
  UniqueHandle mainProgramMutex = HoldMutex(identity->mainProgramMutex.c_str());

  Companion& companion = scenario.Start();
  auto box = companion.WaitForMessageBox();
  ASSERT_TRUE(box.has_value()) << "no report";
  // The presence mutex is released before the report is shown.
  EXPECT_FALSE(MutexExists(identity->companionMutex.c_str()));
  EXPECT_EQ(companion.Window(L"TEscortForm"), nullptr);

  ExpectLastResortReport(*box, L"EReadError",
                         L"Invalid form property resource, line 4: expected \"Name = Value\"");

  ASSERT_TRUE(Dismiss(*box));
  Companion::Ending ending = companion.WaitForEnd();
  ASSERT_TRUE(ending.exitCode.has_value()) << "the companion did not end";
  EXPECT_EQ(*ending.exitCode, 1u);
  EXPECT_TRUE(ending.boxes.empty());
  EXPECT_TRUE(scenario.HookEventsOf(companion.ProcessId()).empty()) << "the hook library was loaded";
}

// A companion whose image names no product, or names one badly, runs under
// no names at all: the last-resort report names the fault, no mutex is made,
// the main program is not opened, and it ends with exit code 1.
struct IdentityFault {
  const char* name;
  const wchar_t* companionBuild;
  bool mainProgramRuns;
  const wchar_t* exceptionClass;
  const wchar_t* message;
};

class UnreadableIdentity : public testing::TestWithParam<IdentityFault> {};

TEST_P(UnreadableIdentity, EndsWithTheLastResortReportAndNoMutex) {
  const IdentityFault& fault = GetParam();
  Scenario scenario(fault.companionBuild);
  scenario.PlaceHookLibrary(L"hook_ok.dll");
  UniqueHandle mainProgramMutex;
  if (fault.mainProgramRuns) mainProgramMutex = HoldMutex(kMainProgramMutexName);

  Companion& companion = scenario.Start();
  auto box = companion.WaitForMessageBox();
  ASSERT_TRUE(box.has_value()) << "no report";
  EXPECT_FALSE(MutexExists(kEscortMutexName));
  EXPECT_EQ(companion.Window(L"TEscortForm"), nullptr);

  ExpectLastResortReport(*box, fault.exceptionClass, fault.message);

  ASSERT_TRUE(Dismiss(*box));
  Companion::Ending ending = companion.WaitForEnd();
  ASSERT_TRUE(ending.exitCode.has_value()) << "the companion did not end";
  EXPECT_EQ(*ending.exitCode, 1u);
  EXPECT_TRUE(ending.boxes.empty());
  EXPECT_FALSE(MutexExists(kEscortMutexName));
  EXPECT_TRUE(scenario.MainProgramStarts().empty()) << "the main program was opened";
  EXPECT_TRUE(scenario.HookEventsOf(companion.ProcessId()).empty()) << "the hook library was loaded";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnreadableIdentity,
    testing::Values(
        IdentityFault{"Missing", TAVREL_E2E_BUILD_BASE_NAME L"_noidentity.exe", true, L"EResNotFound",
                      L"Resource IDENTITY not found"},
        IdentityFault{"MissingWithoutMainProgram", TAVREL_E2E_BUILD_BASE_NAME L"_noidentity.exe", false, L"EResNotFound",
                      L"Resource IDENTITY not found"},
        IdentityFault{"FourTexts", TAVREL_E2E_BUILD_BASE_NAME L"_badidentity.exe", true, L"EReadError",
                      L"Invalid product identity: not five texts"}),
    [](const testing::TestParamInfo<IdentityFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
