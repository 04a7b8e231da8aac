#include <gtest/gtest.h>

#include <string>

#include "shell/SysUtils.h"
#include "shell/SystemLibrary.h"

namespace {

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length);
}

// The file of the module that holds a function.
std::wstring ModuleFileOf(void* function) {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCWSTR>(function), &module);
  return ModuleFileName(module);
}

TEST(SystemLibraryTest, FindsFunctionsOfALibraryInTheSystemFolder) {
  SystemLibrary wtsapi32(L"wtsapi32.dll");
  auto registerSession = wtsapi32.Find<void*>("WTSRegisterSessionNotification");
  ASSERT_NE(registerSession, nullptr);
  EXPECT_EQ(CompareStringOrdinal(FolderOf(ModuleFileOf(registerSession)).c_str(), -1, SystemFolder().c_str(), -1,
                                 TRUE),
            CSTR_EQUAL);
  EXPECT_EQ(wtsapi32.Find<void*>("NoSuchFunction"), nullptr);
}

TEST(SystemLibraryTest, WhatTheSystemLacksIsSimplyNotThere) {
  SystemLibrary missing(L"tavrel-no-such-library.dll");
  EXPECT_EQ(missing.Find<void*>("Anything"), nullptr);
  EXPECT_EQ(SystemLibrary().Find<void*>("Anything"), nullptr);
}

TEST(SystemLibraryTest, NeverLoadsALibraryLyingBesideTheProgram) {
  // hook_ok.dll lies beside this test program, where a plain load finds it.
  HMODULE beside = LoadLibraryW(L"hook_ok.dll");
  ASSERT_NE(beside, nullptr) << "the fixture is not beside the test program";
  FreeLibrary(beside);
  SystemLibrary hook(L"hook_ok.dll");
  EXPECT_EQ(hook.Find<void*>("InstallHook"), nullptr);
}

}  // namespace
