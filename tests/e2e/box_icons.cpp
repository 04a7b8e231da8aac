#include "box_icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "scenario.h"
#include "tests/fixtures/test_log.h"

// How a platform draws a box's icon is its own affair: Wine 8 draws it as
// DrawIconEx draws the standard icon at its default size, Wine 10 otherwise,
// and Windows 10 and 11 scale it for the display and blend its edges into
// the box. So nothing here knows what an icon looks like. Once per driver
// process, the icon fixture shows one box per standard icon on the same
// desktop, at the same DPI and with the companion's manifest; their icons,
// copied from the screen as any box's icon is, are the references, and a
// box's icon is the reference it is clearly nearest to.

namespace e2e {
namespace {

// How long a box that has become visible may take to show its icon.
constexpr DWORD kIconPaintMs = 3000;
// Two copies of the screen this far apart must agree before either is read.
constexpr DWORD kSettleMs = 100;
// Below this mean difference per colour channel (of 255) two references are
// the same picture but for a few pixels: the standard icons differ more
// (information and question, the nearest pair, by 5.2 on Wine 8).
constexpr double kLeastSeparation = 1.0;

struct Capture {
  int width = 0;
  int height = 0;
  std::vector<DWORD> pixels;  // 0x00RRGGBB, top row first
};

bool operator==(const Capture& a, const Capture& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

struct Reference {
  BoxIcon icon;
  Capture capture;
};

struct Calibration {
  std::vector<Reference> references;
  double separation = 0;  // the least distance between two references
  std::string failure;    // why the references cannot be used; empty when they can
};

std::string NameOf(BoxIcon icon) { return ::testing::PrintToString(icon); }

BOOL CALLBACK FindIconControl(HWND child, LPARAM context) {
  if (ClassNameOf(child) == L"Static" && IsWindowVisible(child) &&
      (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && SendMessageW(child, STM_GETICON, 0, 0) != 0) {
    *reinterpret_cast<HWND*>(context) = child;
    return FALSE;
  }
  return TRUE;
}

HWND IconControlOf(HWND box) {
  HWND control = nullptr;
  EnumChildWindows(box, FindIconControl, reinterpret_cast<LPARAM>(&control));
  return control;
}

// A copy of what the screen shows of a window, as on every platform the
// composed screen can be copied whatever the window's process draws with.
std::optional<Capture> CopyFromScreen(HWND window) {
  RECT bounds = {};
  if (!GetWindowRect(window, &bounds)) return std::nullopt;
  Capture capture{bounds.right - bounds.left, bounds.bottom - bounds.top, {}};
  if (capture.width <= 0 || capture.height <= 0) return std::nullopt;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, capture.width, capture.height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, capture.width, capture.height, screen, bounds.left, bounds.top, SRCCOPY);
  SelectObject(memory, previous);
  BITMAPINFO format = {};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = capture.width;
  format.bmiHeader.biHeight = -capture.height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  capture.pixels.resize(static_cast<size_t>(capture.width) * static_cast<size_t>(capture.height));
  const int rows = GetDIBits(memory, bitmap, 0, static_cast<UINT>(capture.height), capture.pixels.data(), &format,
                             DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!copied || rows != capture.height) return std::nullopt;
  for (DWORD& pixel : capture.pixels) pixel &= 0xFFFFFF;
  return capture;
}

// Whether the box is on top at the icon's corners and centre: a copy of
// whatever covers it would be a reading of something else.
bool IsUncovered(HWND box, HWND control) {
  RECT r = {};
  if (!GetWindowRect(control, &r)) return false;
  const POINT points[] = {{r.left, r.top},
                          {r.right - 1, r.top},
                          {r.left, r.bottom - 1},
                          {r.right - 1, r.bottom - 1},
                          {(r.left + r.right) / 2, (r.top + r.bottom) / 2}};
  return std::all_of(std::begin(points), std::end(points), [&](POINT point) {
    HWND shown = WindowFromPoint(point);
    return shown && GetAncestor(shown, GA_ROOT) == box;
  });
}

// The icon once the box has painted it: two copies a moment apart agree, the
// box lies on top there, and the copy is more than one colour (a box just
// shown may still show what lay beneath it, or nothing).
std::optional<Capture> SettledIcon(HWND box, HWND control) {
  std::optional<Capture> first = CopyFromScreen(control);
  Sleep(kSettleMs);
  std::optional<Capture> second = CopyFromScreen(control);
  if (!first || !second || !(*first == *second) || !IsUncovered(box, control)) return std::nullopt;
  const DWORD background = first->pixels.front();
  if (std::all_of(first->pixels.begin(), first->pixels.end(), [&](DWORD pixel) { return pixel == background; })) {
    return std::nullopt;
  }
  return first;
}

bool SameSize(const Capture& a, const Capture& b) { return a.width == b.width && a.height == b.height; }

// The mean difference per colour channel, 0 to 255, of two pictures of one
// size. It is a metric: a picture nearer to one reference than a quarter of
// the least distance between two references is at least three times as far
// from every other one.
double Distance(const Capture& a, const Capture& b) {
  unsigned long long total = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    for (int channel = 0; channel < 3; ++channel) {
      const int first = static_cast<int>((a.pixels[i] >> (8 * channel)) & 0xFF);
      const int second = static_cast<int>((b.pixels[i] >> (8 * channel)) & 0xFF);
      total += static_cast<unsigned long long>(std::abs(first - second));
    }
  }
  return static_cast<double>(total) / (3.0 * static_cast<double>(a.pixels.size()));
}

std::string Rounded(double value) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << value;
  return text.str();
}

// Shows the fixture's box for each standard icon in turn and keeps what the
// screen shows of its icon; fails loudly when those are not four distinct
// pictures.
Calibration Calibrate() {
  Calibration calibration;
  const std::pair<BoxIcon, const wchar_t*> standardIcons[] = {{BoxIcon::Error, L"error"},
                                                              {BoxIcon::Warning, L"warning"},
                                                              {BoxIcon::Information, L"information"},
                                                              {BoxIcon::Question, L"question"}};
  for (const auto& [icon, fixtureIcon] : standardIcons) {
    FixtureBox shown(fixtureIcon);
    HWND control = shown.Window() ? IconControlOf(shown.Window()) : nullptr;
    if (!control) {
      calibration.failure = "the reference box for the " + NameOf(icon) + " icon showed no icon";
      break;
    }
    // A box shown over another may show what lay there until it paints: have
    // it paint now. It is the fixture's own box, so this cannot wait on a
    // process that a case keeps stopped.
    RedrawWindow(shown.Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    std::optional<Capture> capture;
    PollUntil(Deadline(kIconPaintMs),
              [&] { return (capture = SettledIcon(shown.Window(), control)).has_value(); });
    if (!capture) {
      calibration.failure = "the reference " + NameOf(icon) + " icon did not show settled and uncovered within " +
                            std::to_string(kIconPaintMs) + " ms";
      break;
    }
    calibration.references.push_back({icon, std::move(*capture)});
  }
  const std::vector<Reference>& references = calibration.references;
  std::string distances;
  if (calibration.failure.empty() &&
      !std::all_of(references.begin(), references.end(),
                   [&](const Reference& reference) { return SameSize(reference.capture, references.front().capture); })) {
    calibration.failure = "the reference icons differ in size";
  }
  if (calibration.failure.empty()) {
    calibration.separation = 255;
    for (size_t i = 0; i < references.size(); ++i) {
      for (size_t j = i + 1; j < references.size(); ++j) {
        const double distance = Distance(references[i].capture, references[j].capture);
        calibration.separation = std::min(calibration.separation, distance);
        distances += (distances.empty() ? "" : ", ") + NameOf(references[i].icon) + "-" +
                     NameOf(references[j].icon) + " " + Rounded(distance);
      }
    }
    if (calibration.separation < kLeastSeparation) {
      calibration.failure = "the reference icons are not distinct pictures (" + distances + ")";
    }
  }
  if (!calibration.failure.empty()) {
    ADD_FAILURE() << "cannot read box icons on this machine: " << calibration.failure;
  } else {
    const Capture& first = calibration.references.front().capture;
    std::printf("note: reference box icons of %dx%d pixels, mean channel distances %s\n", first.width, first.height,
                distances.c_str());
  }
  return calibration;
}

const Calibration& References() {
  static const Calibration calibration = Calibrate();
  return calibration;
}

// An icon of another size than the references' reads as unrecognised. Each
// size of an icon is drawn from an image of its own: on Wine 8 the 48-pixel
// icons scaled down to 32 pixels lie 15 to 17 from their 32-pixel
// references, farther than information lies from question (5).
IconReading Named(const Calibration& calibration, const Capture& shown) {
  const Capture& first = calibration.references.front().capture;
  if (!SameSize(shown, first)) {
    return {BoxIcon::Unrecognised, "an icon of " + std::to_string(shown.width) + "x" + std::to_string(shown.height) +
                                       " pixels, the references' are " + std::to_string(first.width) + "x" +
                                       std::to_string(first.height)};
  }
  std::vector<std::pair<double, BoxIcon>> distances;
  std::string evidence = "distances";
  for (const Reference& reference : calibration.references) {
    distances.emplace_back(Distance(shown, reference.capture), reference.icon);
    evidence += (distances.size() == 1 ? " " : ", ") + NameOf(reference.icon) + " " + Rounded(distances.back().first);
  }
  evidence += "; references at least " + Rounded(calibration.separation) + " apart";
  const auto nearest = std::min_element(distances.begin(), distances.end());
  if (nearest->first * 4 < calibration.separation) return {nearest->second, evidence};
  return {BoxIcon::Unrecognised, evidence};
}

}  // namespace

void PrintTo(BoxIcon icon, std::ostream* out) {
  static const char* const names[] = {"none", "error", "warning", "information", "question", "unrecognised"};
  *out << names[static_cast<int>(icon)];
}

void PrintTo(const IconReading& reading, std::ostream* out) {
  PrintTo(reading.icon, out);
  if (!reading.evidence.empty()) *out << " (" << reading.evidence << ")";
}

IconReading ReadBoxIcon(HWND box) {
  HWND control = IconControlOf(box);
  if (!control) return {BoxIcon::None, ""};
  const Calibration& calibration = References();
  if (!calibration.failure.empty()) return {BoxIcon::Unrecognised, "no references: " + calibration.failure};
  IconReading reading{BoxIcon::Unrecognised, "the icon did not show settled and uncovered within " +
                                                 std::to_string(kIconPaintMs) + " ms"};
  PollUntil(Deadline(kIconPaintMs), [&] {
    std::optional<Capture> shown = SettledIcon(box, control);
    if (shown) reading = Named(calibration, *shown);
    return reading.icon != BoxIcon::Unrecognised;
  });
  return reading;
}

FixtureBox::FixtureBox(const std::wstring& icon, const std::wstring& text)
    : job_(CreateJobObjectW(nullptr, nullptr)) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  const std::wstring path = BuildBinDirectory() + L"\\icon_box.exe";
  std::wstring commandLine = L"\"" + path + L"\" " + icon;
  if (!text.empty()) commandLine += L" \"" + text + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  const DWORD error = CreateAgainIfLost("icon_box.exe", [&]() -> DWORD {
    return CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                          nullptr, &startup, &started)
               ? ERROR_SUCCESS
               : GetLastError();
  });
  if (error != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot start icon_box.exe: " << error;
    return;
  }
  process_.reset(started.hProcess);
  processId_ = started.dwProcessId;
  AssignProcessToJobObject(job_.get(), started.hProcess);
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  WaitFor("the " + fixture_log::ToUtf8(icon) + " box of icon_box.exe", [&] {
    for (HWND window : TopLevelWindowsOf(processId_, L"#32770")) {
      if (IsWindowVisible(window)) window_ = window;
    }
    return window_ != nullptr || WaitForSingleObject(process_.get(), 0) != WAIT_TIMEOUT;
  });
}

// The box is gone from the screen once hidden; the job then ends the
// process. (Wine, before ending it, would wait 2 s for a window manager to
// acknowledge the box's removal, which Xvfb has none of.)
FixtureBox::~FixtureBox() {
  if (!window_) return;
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  WaitFor("the box of icon_box.exe to close on OK", [&] { return !IsWindowVisible(window_); });
}

}  // namespace e2e
