// A companion whose image names no product, or names one badly, runs under
// no names at all: the last-resort report names the fault, no mutex is made,
// the main program is not opened, and it ends with exit code 1.
#include <windows.h>

#include <gtest/gtest.h>

#include "scenario.h"

namespace e2e {
namespace {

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

  EXPECT_EQ(box->caption, L"アプリケーションエラー");
  const std::wstring beforeAddress =
      std::wstring(fault.exceptionClass) + L" がモジュール " + std::wstring(kCompanionFile) + L" の ";
  EXPECT_EQ(box->text.substr(0, beforeAddress.size()), beforeAddress);
  const std::wstring afterAddress = L" で発生しました。\r\n" + std::wstring(fault.message) + L".\r\n";
  ASSERT_GE(box->text.size(), beforeAddress.size() + 16 + afterAddress.size()) << box->text.c_str();
  EXPECT_EQ(box->text.substr(beforeAddress.size() + 16), afterAddress);
  EXPECT_EQ(box->buttons, std::vector<int>{IDOK});
  EXPECT_EQ(box->icon, BoxIcon::Error);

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
