#include "reference_programs.h"

#include <filesystem>

#include "tavrel_main_program.h"
#include "tests/fixtures/test_log.h"

namespace e2e {
namespace {

struct Finished {
  DWORD exitCode = 0;
  std::string output;
};

// Runs a program beside the driver to its end, its standard output and error
// collected; none, with the failure recorded, when it did not end in time.
std::optional<Finished> RunBesideDriver(const wchar_t* program, const std::wstring& arguments) {
  const std::wstring path = BuildBinDirectory() + L"\\" + program;
  std::wstring commandLine = L"\"" + path + L"\" " + arguments;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    ADD_FAILURE() << "no pipe: " << GetLastError();
    return std::nullopt;
  }
  const UniqueHandle output(readEnd);
  UniqueHandle input(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION started = {};
  const DWORD error = CreateAgainIfLost("window maker", [&]() -> DWORD {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = input.get();
    startup.hStdError = input.get();
    return CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &started)
               ? ERROR_SUCCESS
               : GetLastError();
  });
  // Ours closed, the pipe ends with the program.
  input.reset();
  if (error != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot start " << std::filesystem::path(path).string() << ": " << error;
    return std::nullopt;
  }
  const UniqueHandle process(started.hProcess);
  CloseHandle(started.hThread);
  if (WaitForSingleObject(process.get(), kStepMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 0xDEAD);
    ADD_FAILURE() << std::filesystem::path(path).string() << " did not end within " << kStepMs << " ms";
    return std::nullopt;
  }
  Finished finished;
  GetExitCodeProcess(process.get(), &finished.exitCode);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(output.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) finished.output.append(buffer, got);
  return finished;
}

}  // namespace

bool IsThirtyTwoBit(HANDLE process) {
  BOOL wow64 = FALSE;
  EXPECT_TRUE(IsWow64Process(process, &wow64)) << "cannot tell the bitness: " << GetLastError();
  return wow64 != FALSE;
}

void ReferenceArrangement::SetUp() {
  SKIP_UNLESS_REFERENCE_PROGRAMS_FIT();
  const std::wstring bin = BuildBinDirectory();
  for (const wchar_t* name : {kMainProgramFile, kMainProgramHookLibraryFile, kHookLibraryFile}) {
    ASSERT_TRUE(CopyFileW((bin + L"\\" + name).c_str(), scenario_.PathOf(name).c_str(), FALSE))
        << "cannot place the reference " << ::testing::PrintToString(std::wstring(name)) << ": "
        << GetLastError();
  }
  // Where this Windows needs the ARM64 companion, as the helper decides it
  // for the main program, the product ships it with its ARM64 hook library:
  // the kit's, from its folder arm64.
  TavrelOutcome x64Needed{};
  TavrelOutcome arm64Needed{};
  TavrelCompanionsNeeded(&x64Needed, &arm64Needed);
  if (arm64Needed.result == TAVREL_COMPANION_NEEDED) {
    const std::wstring base = UnderTest().identity.baseName;
    for (const std::wstring& name : {base + L".arm64.exe", base + L".arm64.dll"}) {
      const std::wstring from = bin + L"\\arm64\\" + name;
      if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "this Windows runs ARM64 processes, so the reference main program starts the ARM64 "
                     << "companion too, and arm64\\" << fixture_log::ToUtf8(name)
                     << " is not beside the driver (the conformance kit carries it)";
      }
      ASSERT_TRUE(CopyFileW(from.c_str(), scenario_.PathOf(name).c_str(), FALSE))
          << "cannot place the ARM64 " << fixture_log::ToUtf8(name) << ": " << GetLastError();
    }
    std::string fault;
    arm64_ = IdentityOf(scenario_.PathOf(base + L".arm64.exe"), &fault);
    ASSERT_TRUE(arm64_) << "the kit's ARM64 companion: " << fault;
  }
  hook_.emplace();
}

DWORD ReferenceArrangement::Arm64CompanionId() const {
  return arm64_ ? WindowProcessId(FindWindowW(L"TEscortForm", arm64_->windowCaption.c_str())) : 0;
}

void ReferenceArrangement::ExpectArm64CompanionEnded(DWORD withinMs) {
  if (!arm64_) return;
  EXPECT_TRUE(WaitFor("the ARM64 companion to end", [&] {
    return Arm64CompanionId() == 0 && !MutexExists(arm64_->companionMutex.c_str());
  }, withinMs));
  EXPECT_EQ(hook_->Arm64InstallerProcessId(), 0u) << "the ARM64 companion's hook was not uninstalled";
}

void ReferenceArrangement::StartMainProgramWithRunningCompanion(HANDLE& mainProgram, DWORD& companionId) {
  mainProgram = processes_.Start(scenario_.PathOf(kMainProgramFile));
  ASSERT_NE(mainProgram, nullptr);
  ASSERT_NO_FATAL_FAILURE(WaitForRunningCompanion(mainProgram, companionId));
}

void ReferenceArrangement::WaitForRunningCompanion(HANDLE mainProgram, DWORD& companionId) {
  ASSERT_TRUE(IsThirtyTwoBit(mainProgram)) << "the reference main program is not 32-bit";
  WaitFor("a companion of the main program hosting the hook", [&] {
    companionId = WindowProcessId(FindWindowW(L"TEscortForm", kEscortCaption));
    return (companionId != 0 && hook_->InstallerProcessId() == companionId) || HasEnded(mainProgram);
  });
  ASSERT_FALSE(HasEnded(mainProgram)) << "the main program ended";
  ASSERT_NE(companionId, 0u) << "no companion window";
  ASSERT_EQ(hook_->InstallerProcessId(), companionId) << "the companion does not host the hook";
  ASSERT_TRUE(MutexExists(kEscortMutexName)) << "no presence mutex";
  const UniqueHandle companion(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, companionId));
  ASSERT_TRUE(companion) << "cannot open the companion: " << GetLastError();
  EXPECT_FALSE(IsThirtyTwoBit(companion.get())) << "the companion is not 64-bit";
  // Installed before the companion was started.
  EXPECT_EQ(hook_->OwnInstallerProcessId(), GetProcessId(mainProgram))
      << "the main program's own hook is not installed by it";
  if (!arm64_) return;
  // Windows on ARM64: the ARM64 companion runs beside it, hosting the ARM64
  // build of the hook library.
  DWORD arm64Id = 0;
  WaitFor("the ARM64 companion of the main program hosting the ARM64 hook", [&] {
    arm64Id = Arm64CompanionId();
    return (arm64Id != 0 && hook_->Arm64InstallerProcessId() == arm64Id) || HasEnded(mainProgram);
  });
  ASSERT_NE(arm64Id, 0u) << "no ARM64 companion window";
  ASSERT_NE(arm64Id, companionId) << "one process has both companions' windows";
  ASSERT_EQ(hook_->Arm64InstallerProcessId(), arm64Id) << "the ARM64 companion does not host the ARM64 hook";
  EXPECT_TRUE(MutexExists(arm64_->companionMutex.c_str())) << "no presence mutex of the ARM64 companion";
}

std::optional<DWORD> MakeWindows(const wchar_t* maker, int count) {
  const auto finished = RunBesideDriver(maker, std::to_wstring(count));
  if (!finished) return std::nullopt;
  return finished->exitCode;
}

}  // namespace e2e
