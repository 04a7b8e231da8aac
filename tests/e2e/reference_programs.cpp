#include "reference_programs.h"

#include <filesystem>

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
  hook_.emplace();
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
}

std::optional<DWORD> MakeWindows(const wchar_t* maker, int count) {
  const auto finished = RunBesideDriver(maker, std::to_wstring(count));
  if (!finished) return std::nullopt;
  return finished->exitCode;
}

}  // namespace e2e
