#include "check/Report.h"

#include <windows.h>

namespace {

// UTF-8 whether the output is a console or a pipe: a console is told so
// (ConsoleOutputInUtf8), a pipe gets the bytes as they are.
void WriteLine(const std::wstring& text) {
  const std::wstring line = text + L"\r\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size_t(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), bytes.data(), size, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

}  // namespace

// "GetConsoleOutputCP": "If the function fails, the return value is zero",
// as it does without a console (learn.microsoft.com/windows/console/getconsoleoutputcp).
ConsoleOutputInUtf8::ConsoleOutputInUtf8() : previous_(GetConsoleOutputCP()) {
  if (previous_ != 0 && previous_ != CP_UTF8) SetConsoleOutputCP(CP_UTF8);
}

ConsoleOutputInUtf8::~ConsoleOutputInUtf8() {
  if (previous_ != 0 && previous_ != CP_UTF8) SetConsoleOutputCP(previous_);
}

void Report::Line(Outcome outcome, const std::wstring& area, const std::wstring& found, const std::wstring& toDo) {
  const wchar_t* word = L"ok   ";
  if (outcome == Outcome::Ok) ++ok_;
  if (outcome == Outcome::Warning) ++warnings_, word = L"warn ";
  if (outcome == Outcome::Failure) ++failures_, word = L"FAIL ";
  WriteLine(word + area + L": " + found);
  if (!toDo.empty()) WriteLine(L"       to do: " + toDo);
}

void Report::Note(const std::wstring& text) { WriteLine(text); }

int Report::Finish() {
  WriteLine(L"check: " + std::to_wstring(ok_) + L" ok, " + std::to_wstring(warnings_) + L" warnings, " +
            std::to_wstring(failures_) + L" failed");
  return failures_ == 0 ? 0 : 1;
}
