#pragma once
// The check's output: one line per check, "ok", "warn" or "FAIL", what was
// checked and found, and under a warning or failure the one thing to do.

#include <string>

enum class Outcome { Ok, Warning, Failure };

// The console's output code page set to UTF-8 for as long as it lives, and
// then put back: the console is the user's, and outlives the check.
class ConsoleOutputInUtf8 {
 public:
  ConsoleOutputInUtf8();
  ~ConsoleOutputInUtf8();
  ConsoleOutputInUtf8(const ConsoleOutputInUtf8&) = delete;
  ConsoleOutputInUtf8& operator=(const ConsoleOutputInUtf8&) = delete;

 private:
  unsigned int previous_;  // 0: there is no console, nothing was changed
};

class Report {
 public:
  // `area` names the group of checks ("files", "exports", "live", ...), so a
  // reader and a script alike can tell which check a line belongs to.
  void Line(Outcome outcome, const std::wstring& area, const std::wstring& found,
            const std::wstring& toDo = L"");
  void Ok(const std::wstring& area, const std::wstring& found) { Line(Outcome::Ok, area, found); }
  void Warn(const std::wstring& area, const std::wstring& found, const std::wstring& toDo) {
    Line(Outcome::Warning, area, found, toDo);
  }
  void Fail(const std::wstring& area, const std::wstring& found, const std::wstring& toDo) {
    Line(Outcome::Failure, area, found, toDo);
  }
  // A plain line with no outcome, such as the heading.
  void Note(const std::wstring& text);

  // Writes the summary line and returns the exit code: 0 when nothing failed.
  int Finish();

 private:
  int ok_ = 0;
  int warnings_ = 0;
  int failures_ = 0;
};
