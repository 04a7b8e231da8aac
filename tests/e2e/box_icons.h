// Which standard icon a message box shows. Another process's icon handle
// cannot be inspected, so the icon is told by what the box shows on screen,
// compared with reference boxes that the machine under test draws itself.
#pragma once

#include <windows.h>

#include <iosfwd>
#include <string>

#include "shell/Owners.h"

namespace e2e {

enum class BoxIcon { None, Error, Warning, Information, Question, Unrecognised };

void PrintTo(BoxIcon icon, std::ostream* out);

// The icon read from a box, with the distances it was named by, so that a
// failure on another platform shows how near the reading came.
struct IconReading {
  BoxIcon icon = BoxIcon::None;
  std::string evidence;
};

inline bool operator==(const IconReading& reading, BoxIcon icon) { return reading.icon == icon; }
void PrintTo(const IconReading& reading, std::ostream* out);

// Reads the icon of a visible box: None when the box shows no icon.
IconReading ReadBoxIcon(HWND box);

// A box of the icon fixture, shown by a process of its own on this desktop
// and closed at the end of the scope. `icon` is error, warning, information,
// question or none; `text` (no quotes) replaces the reference boxes' text.
class FixtureBox {
 public:
  explicit FixtureBox(const std::wstring& icon, const std::wstring& text = L"");
  ~FixtureBox();
  FixtureBox(const FixtureBox&) = delete;
  FixtureBox& operator=(const FixtureBox&) = delete;

  DWORD ProcessId() const { return processId_; }
  // The box once it shows; nullptr when it did not, with the failure recorded.
  HWND Window() const { return window_; }

 private:
  UniqueKernelHandle job_;  // ends the fixture, also if the driver dies
  UniqueKernelHandle process_;
  DWORD processId_ = 0;
  HWND window_ = nullptr;
};

}  // namespace e2e
