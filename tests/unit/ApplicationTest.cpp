#include <gtest/gtest.h>

#include <atomic>

#include "shell/Application.h"

namespace {

// The shell's windows exist once per process; these tests share them.
TApplication& Shell() {
  static TApplication* shell = new TApplication();
  return *shell;
}

TEST(ApplicationTest, RunsCallsQueuedByOtherThreadsOnItsOwnThread) {
  TApplication& shell = Shell();
  struct Call {
    std::atomic<DWORD> ranOnThread{0};
  } call;
  // The other thread comes from the Win32 API: the programs are built with
  // the win32 thread model, which has no std::thread on every GCC.
  struct Queuer {
    TApplication* shell;
    Call* call;
  } queuer{&shell, &call};
  HANDLE other = CreateThread(nullptr, 0, [](void* parameter) -> DWORD {
    auto* queuer = static_cast<Queuer*>(parameter);
    queuer->shell->Queue([](void* context) {
      static_cast<Call*>(context)->ranOnThread = GetCurrentThreadId();
    }, queuer->call);
    return 0;
  }, &queuer, 0, nullptr);
  ASSERT_NE(other, nullptr) << "CreateThread failed: " << GetLastError();
  ASSERT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
  CloseHandle(other);
  // A loop asleep in WaitMessage wakes only for a message.
  EXPECT_TRUE(HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) << "the loop was not woken";
  EXPECT_EQ(call.ranOnThread, 0u) << "ran before the loop turned";
  for (int turn = 0; turn < 3 && !call.ranOnThread; ++turn) shell.HandleMessage();
  EXPECT_EQ(call.ranOnThread, GetCurrentThreadId());
}

TEST(ApplicationTest, TitleFollowsTheTaskBarRule) {
  TApplication& shell = Shell();
  EXPECT_EQ(shell.Title(), L"tavrel_unit_tests");  // from the file name
  shell.SetTitle(L"Tavrel.x64");
  wchar_t caption[64] = L"";
  GetWindowTextW(shell.Handle(), caption, 64);
  EXPECT_STREQ(caption, L"Tavrel.x64");
  EXPECT_EQ(shell.Title(), L"Tavrel.x64");
  // While the application window reads "", the stored title is the title.
  SetWindowTextW(shell.Handle(), L"");
  EXPECT_EQ(shell.Title(), L"Tavrel.x64");
  shell.SetMainFormOnTaskBar(true);
  GetWindowTextW(shell.Handle(), caption, 64);
  EXPECT_STREQ(caption, L"");
  EXPECT_TRUE(GetWindowLongPtrW(shell.Handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  shell.SetTitle(L"Other");
  GetWindowTextW(shell.Handle(), caption, 64);
  EXPECT_STREQ(caption, L"");
  EXPECT_EQ(shell.Title(), L"Other");
}

}  // namespace
