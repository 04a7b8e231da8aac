/*
 * Drives companion processes for end-to-end cases. Each Scenario clears and rebuilds a folder per
 * test case under the build's bin directory, copies the companion build, its hook library and a
 * main-program stub into it, and points every process it starts at one events log through
 * environment variables. Launch creates each companion, falling back to the native creation call
 * for long paths and creating again when Wine loses a starting process, puts it in a job that ends
 * its members when the job closes, and keeps it in companions_. Companion methods then poll its
 * windows, message boxes and exit, while ReadLog and the queries built on it parse the
 * tab-separated log the processes write. The destructor terminates any companion still running.
 */
#include "scenario.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "Platform.h"
#include "tests/fixtures/test_log.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

// Two passes: the first call, with no buffer, returns the count of wide characters needed, and the
// second fills a string of exactly that size. Empty input returns early because the call takes no
// zero-length input.
std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Every tab splits, empty fields are kept: "a\t\tb" gives "a", "", "b", and a line with no tab
// gives one field, the whole line. At the last field find returns npos, tab - start wraps to a
// huge count, and substr takes the rest.
std::vector<std::wstring> SplitTabs(const std::wstring& line) {
  std::vector<std::wstring> fields;
  std::wstring::size_type start = 0;
  for (;;) {
    auto tab = line.find(L'\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::wstring::npos) return fields;
    start = tab + 1;
  }
}

// Parameterised names contain '/', which would nest folders: suite "Windows/HiddenWindow" and case
// "HasItsClassCaptionAndStyles/Main" become
// "Windows_HiddenWindow.HasItsClassCaptionAndStyles_Main". Each char is widened on its own, so
// only ASCII names come through unchanged.
std::wstring CurrentCaseName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::wstring name;
  for (const char* part : {info->test_suite_name(), ".", info->name()}) {
    for (const char* c = part; *c; ++c) name += (*c == '/') ? L'_' : static_cast<wchar_t>(*c);
  }
  return name;
}

// EnumChildWindows callback; context is the vector of control ids to fill. Only visible children
// of class "Button" count, and returning TRUE keeps the enumeration going over every child.
BOOL CALLBACK CollectButton(HWND child, LPARAM context) {
  auto* buttons = reinterpret_cast<std::vector<int>*>(context);
  if (ClassNameOf(child) == L"Button" && IsWindowVisible(child)) buttons->push_back(GetDlgCtrlID(child));
  return TRUE;
}

// A path that the file functions take whole, however long; a network path
// as \\?\UNC\server\share ("Naming Files, Paths, and Namespaces").
std::wstring ExtendedLength(const std::wstring& path) {
  // "\\server\share\x" becomes "\\?\UNC\server\share\x"; "C:\a" becomes "\\?\C:\a".
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

// std::filesystem gives up on paths longer than MAX_PATH, so the folders are
// cleared by hand.
bool RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(ExtendedLength(folder + L"\\*").c_str(), &entry);
  // A folder that does not exist counts as removed, so the first run of a case, with no folder
  // yet, succeeds.
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND;
  }
  bool removed = true;
  do {
    const std::wstring name = entry.cFileName;
    // In a do-while, continue jumps to the loop condition, so FindNextFileW still advances past
    // these entries.
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // The recursive call comes first so it runs even after an earlier failure; removal goes on
      // over every entry, and removed ends false if any stayed.
      removed = RemoveTree(path) && removed;
    } else {
      removed = DeleteFileW(ExtendedLength(path).c_str()) && removed;
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  // The folder goes last, once emptied and its search handle closed; the result is true only if it
  // and every entry went.
  return RemoveDirectoryW(ExtendedLength(folder).c_str()) && removed;
}

void CopyInto(const std::wstring& source, const std::wstring& target) {
  // FALSE lets the copy replace an existing target. A failure is a non-fatal expectation, so setup
  // carries on and the case fails later with this message.
  EXPECT_TRUE(CopyFileW(ExtendedLength(source).c_str(), ExtendedLength(target).c_str(), FALSE))
      << "cannot copy to " << fs::path(target).string() << ": " << GetLastError();
}

// What ntdll takes to create a process, which mingw's headers leave out.
struct ProcessAttribute {
  ULONG_PTR attribute;
  SIZE_T size;
  void* value;
  SIZE_T* returnLength;
};
// Exactly two attributes, image name and client id; totalLength covers the whole struct so the
// system reads both.
struct ProcessAttributeList {
  SIZE_T totalLength;
  ProcessAttribute attributes[2];
};
struct ProcessCreateInfo {
  SIZE_T size;
  ULONG state;
  // Left zeroed; only size is set before the call.
  BYTE output[76];
};
static_assert(sizeof(ProcessCreateInfo) == 88, "the system checks the size");
constexpr ULONG_PTR kAttributeImageName = 0x20005;
constexpr ULONG_PTR kAttributeClientId = 0x10003;
// Passed as the thread flags so the first thread starts suspended, as CREATE_SUSPENDED does on the
// CreateProcessW path.
constexpr ULONG kCreateThreadSuspended = 1;
constexpr ULONG kParametersNormalized = 1;

extern "C" NTSTATUS NTAPI NtCreateUserProcess(HANDLE* process, HANDLE* thread, ACCESS_MASK processAccess,
                                              ACCESS_MASK threadAccess, OBJECT_ATTRIBUTES* processAttributes,
                                              OBJECT_ATTRIBUTES* threadAttributes, ULONG processFlags,
                                              ULONG threadFlags, RTL_USER_PROCESS_PARAMETERS* parameters,
                                              ProcessCreateInfo* createInfo, ProcessAttributeList* attributes);
extern "C" NTSTATUS NTAPI RtlCreateProcessParametersEx(
    RTL_USER_PROCESS_PARAMETERS** parameters, UNICODE_STRING* imagePath, UNICODE_STRING* dllPath,
    UNICODE_STRING* currentDirectory, UNICODE_STRING* commandLine, void* environment, UNICODE_STRING* windowTitle,
    UNICODE_STRING* desktop, UNICODE_STRING* shellInfo, UNICODE_STRING* runtimeData, ULONG flags);
extern "C" NTSTATUS NTAPI RtlDestroyProcessParameters(RTL_USER_PROCESS_PARAMETERS* parameters);

// The native call takes the image path whole. Started suspended, with the
// driver's environment. Returns the call's status.
NTSTATUS CreateSuspendedFromLongPath(const std::wstring& program, const std::wstring& commandLine,
                                 const std::wstring& directory, PROCESS_INFORMATION& started) {
  const std::wstring ntProgram = L"\\??\\" + program;
  // The current directory is given with a trailing backslash, for example "C:\case\start\".
  const std::wstring currentDirectory = directory + L"\\";
  // These UNICODE_STRINGs only point into the local wstrings, which therefore must outlive both
  // calls.
  UNICODE_STRING image, command, current, ntImage;
  RtlInitUnicodeString(&image, program.c_str());
  RtlInitUnicodeString(&command, commandLine.c_str());
  RtlInitUnicodeString(&current, currentDirectory.c_str());
  RtlInitUnicodeString(&ntImage, ntProgram.c_str());
  RTL_USER_PROCESS_PARAMETERS* parameters = nullptr;
  NTSTATUS status = RtlCreateProcessParametersEx(&parameters, &image, nullptr, &current, &command, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, kParametersNormalized);
  // A negative NTSTATUS is a failure, as NT_SUCCESS tests it.
  if (status < 0) return status;
  CLIENT_ID ids = {};
  ProcessAttributeList attributes = {};
  attributes.totalLength = sizeof attributes;
  attributes.attributes[0] = {kAttributeImageName, ntImage.Length, ntImage.Buffer, nullptr};
  // The system writes the new process and thread ids into ids through this attribute.
  attributes.attributes[1] = {kAttributeClientId, sizeof ids, &ids, nullptr};
  ProcessCreateInfo createInfo = {};
  createInfo.size = sizeof createInfo;
  status = NtCreateUserProcess(&started.hProcess, &started.hThread, PROCESS_ALL_ACCESS, THREAD_ALL_ACCESS,
                               nullptr, nullptr, 0, kCreateThreadSuspended, parameters, &createInfo,
                               &attributes);
  // The parameter block is freed whether the creation succeeded or not.
  RtlDestroyProcessParameters(parameters);
  if (status < 0) return status;
  // The ids come back typed as handles; they are narrowed into the fields CreateProcessW would
  // fill, so callers see one shape of result either way.
  started.dwProcessId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(ids.UniqueProcess));
  started.dwThreadId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(ids.UniqueThread));
  return status;
}

// How the driver starts a companion from a path of any length; returns the
// last-error code. CreateProcessW's page sets no length for
// lpApplicationName, nor says whether it takes a path past MAX_PATH, and the
// long-path opt-in does not list it; such a path is named in its "\\?\" form
// ("To specify an extended-length path, use the "\\?\" prefix", "Maximum
// Path Length Limitation", Microsoft Learn). Wine 8 refuses that form at any
// length, and faults inside CreateProcessW on a plain path of 1,500
// characters (both measured). Where a long path is refused, the driver says
// so and creates the process with the native call.
DWORD CreateCompanionProcess(const std::wstring& path, const std::wstring& commandLine,
                             const std::wstring& directory, DWORD creationFlags, PROCESS_INFORMATION& started) {
  // At 260 characters (MAX_PATH) or more the "\\?\" form is used, so a path of exactly 260 already
  // takes it.
  const bool pastMaxPath = path.size() >= MAX_PATH;
  const std::wstring application = pastMaxPath ? ExtendedLength(path) : path;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  std::wstring writableCommandLine = commandLine;  // CreateProcessW may write to it
  if (CreateProcessW(application.c_str(), writableCommandLine.data(), nullptr, nullptr, FALSE, creationFlags,
                     nullptr, directory.c_str(), &startup, &started))
    return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  // Only suspended creation of a long path falls back: the native call always starts suspended and
  // takes no other flags, so a debugged launch or a short path returns CreateProcessW's error as
  // it is.
  if (!pastMaxPath || creationFlags != CREATE_SUSPENDED) return error;
  std::printf("note: CreateProcessW refused the %zu-character path with error %lu; created with the native call\n",
              path.size(), error);
  const NTSTATUS status = CreateSuspendedFromLongPath(path, commandLine, directory, started);
  // The status becomes a Win32 error so callers, CreateAgainIfLost's check for
  // ERROR_INTERNAL_ERROR included, see one kind of code.
  return status < 0 ? RtlNtStatusToDosError(status) : ERROR_SUCCESS;
}

// `base` and folders below it, exactly `length` characters in all; no name
// is longer than 100 characters, well within what file systems take.
std::wstring FolderOfLength(const std::wstring& base, size_t length) {
  std::wstring folder = base;
  // Runs while there is room for a backslash and at least one character. With a 10-character base
  // and length 112: rest 101, name 100 would leave 1, so 99 is used (110), then a 1-character name
  // makes 112; without the decrement it would stop at 111.
  while (folder.size() + 1 < length) {
    const size_t rest = length - folder.size() - 1;
    size_t name = std::min<size_t>(rest, 100);
    // A single character left would be a "\" with no name after it.
    if (rest - name == 1) --name;
    folder += L"\\" + std::wstring(name, L'd');
  }
  // A base already at or past length gets nothing added, and this reports it.
  EXPECT_EQ(folder.size(), length) << "the case folder is too long already: " << fs::path(base).string();
  return folder;
}

// Now and then Wine loses a new process while it starts (here once in
// 15,500 creations of a small program in a loop, and once in five fresh runs
// of the whole suite): the process cannot map its shared user data page
// because that address is already taken ("failed to map the shared user
// data: c0000018"), ends before running any of its own code, and the
// creation fails with ERROR_INTERNAL_ERROR. Linux had put the heap of Wine's
// loader there at random; scripts/wine-run turns that randomisation off, but
// a driver may be run under Wine without it. Nothing of the program ran, so
// the driver creates it again; any other failure fails the case.
constexpr int kCreationAttempts = 3;

}  // namespace

// Calls create at most kCreationAttempts (3) times, again only after ERROR_INTERNAL_ERROR; any
// other result, success included, returns at once, and a third ERROR_INTERNAL_ERROR is returned as
// it is. create must be callable again, as Launch's lambda rewriting the same PROCESS_INFORMATION
// is.
DWORD CreateAgainIfLost(const char* program, const std::function<DWORD()>& create) {
  for (int attempt = 1;; ++attempt) {
    const DWORD error = create();
    if (error != ERROR_INTERNAL_ERROR || attempt == kCreationAttempts) return error;
    std::printf("note: Wine lost the new %s process while it started; creating it again\n", program);
  }
}

bool StartsFromCommandLineAlone(const std::wstring& path) {
  // Checks whether the program starts with no application name, the path given only as the quoted
  // first token of the command line; it is ended before its thread is ever resumed.
  std::wstring commandLine = L"\"" + path + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &started))
    return false;
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  TerminateProcess(process.get(), 0);
  // Waits at most kStepMs for the end; the handles close as the UniqueHandles leave scope.
  WaitForSingleObject(process.get(), kStepMs);
  return true;
}

UniqueHandle StartProgram(const std::wstring& path, HANDLE job, std::string* refusal) {
  std::wstring commandLine = L"\"" + path + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  // With a job the program starts suspended, so it is in the job before its thread runs; without
  // one it runs at once.
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, job ? CREATE_SUSPENDED : 0,
                      nullptr, nullptr, &startup, &started)) {
    ADD_FAILURE() << "cannot start " << fs::path(path).string() << ": " << GetLastError();
    return UniqueHandle();
  }
  UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  if (job) {
    // A refused assignment does not stop the program: the reason goes into *refusal, which must
    // then be non-null, and the thread is resumed anyway.
    if (!AssignProcessToJobObject(job, process.get())) {
      *refusal = DocumentedJobRefusal(fs::path(path).filename().string().c_str(), GetLastError());
    }
    ResumeThread(thread.get());
  }
  return process;
}

std::string DocumentedJobRefusal(const char* what, DWORD error) {
  // Only ERROR_ACCESS_DENIED while the driver itself is in a job yields a sentence for the caller
  // to keep; any other error fails the case and yields an empty string.
  if (error == ERROR_ACCESS_DENIED && ThisProcessRunsInAJob()) {
    return std::string("the platform refused to put ") + what +
           " in a job of the driver's: the driver runs in a job, and Windows 7 lets a process belong to one "
           "job only";
  }
  ADD_FAILURE() << "cannot put " << what << " in a job of the driver's: " << error;
  return "";
}

void ReportWaitFailed(const std::string& step, DWORD withinMs) {
  ADD_FAILURE() << "waited " << withinMs << " ms in vain for " << step;
}

int Repetitions(int normal, int longRun) {
  const char* setting = std::getenv("TAVREL_LONG_RUN");
  // Only the exact value "1" selects longRun; unset or any other value, "true" included, gives
  // normal.
  return setting && std::strcmp(setting, "1") == 0 ? longRun : normal;
}

std::wstring BesideDriverUnlessFull(const std::wstring& path) {
  // Full means "X:\..." or a path starting with "\\"; anything else, such as "companion.exe",
  // "sub\x.exe" or "C:x", is taken as relative to the driver's folder.
  const bool full = (path.size() > 2 && path[1] == L':' && path[2] == L'\\') || path.rfind(L"\\\\", 0) == 0;
  return full ? path : BuildBinDirectory() + L"\\" + path;
}

std::wstring BuildBinDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // GetModuleFileNameW returns the buffer size when it truncates, so the buffer doubles (260,
    // 520, ...) until the length is smaller; the result is everything before the last backslash.
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L'\\'));
}

UniqueHandle HoldMutex(const wchar_t* name) {
  // Not owned at creation. GetLastError is read at once because CreateMutexW returns a handle to
  // an existing mutex too, setting ERROR_ALREADY_EXISTS, which here means something left it
  // behind. The mutex lives while the returned handle is held.
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name));
  DWORD error = GetLastError();
  EXPECT_TRUE(mutex) << "CreateMutexW failed with " << error;
  EXPECT_NE(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "a mutex left over from an earlier case";
  return mutex;
}

UniqueHandle HoldEvent(const wchar_t* name) {
  // Manual-reset and not signalled at first.
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, name));
  DWORD error = GetLastError();
  EXPECT_TRUE(event) << "CreateEventW failed with " << error;
  EXPECT_NE(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "an object left over from an earlier case";
  return event;
}

UniqueHandle HoldMutexDenyingAccess(const wchar_t* name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // "D:" is a DACL with no entries, so no one is granted access when opening the mutex by name,
  // while the handle created here still holds it.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1, &descriptor, nullptr)) {
    ADD_FAILURE() << "cannot build the security descriptor: " << GetLastError();
    return UniqueHandle();
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  UniqueHandle mutex(CreateMutexW(&attributes, FALSE, name));
  DWORD error = GetLastError();
  // Freed with LocalFree, as the conversion call requires, once the mutex exists.
  LocalFree(descriptor);
  EXPECT_TRUE(mutex) << "CreateMutexW failed with " << error;
  EXPECT_NE(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "a mutex left over from an earlier case";
  return mutex;
}

bool MutexExists(const wchar_t* name) {
  // Opens with SYNCHRONIZE only; any failure, access denied on a mutex from HoldMutexDenyingAccess
  // included, reads as absent.
  UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name));
  return static_cast<bool>(mutex);
}

std::wstring ErrorBoxTextFor(DWORD errorCode) {
  wchar_t* buffer = nullptr;
  // Language 0 lets the system pick the language; an unknown code leaves buffer null and gives an
  // empty string.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                nullptr, errorCode, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer ? buffer : L"", buffer ? length : 0);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  // Trimming drops trailing whitespace, control characters and periods, then one period is added:
  // "Access is denied.\r\n" becomes "Access is denied.". Text ending in a character below '.',
  // such as ')', gets none.
  if (!text.empty() && text.back() > L'.') text += L'.';
  return text;
}

void ExpectStartupErrorBox(const MessageBoxView& box, const wchar_t* text) {
  EXPECT_EQ(box.caption, kApplicationTitle);
  EXPECT_EQ(box.text, text);
  // The box must offer OK as its only visible button.
  EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
  EXPECT_EQ(box.icon, BoxIcon::Error);
}

std::vector<std::wstring> CommandLineArguments(const std::wstring& commandLine) {
  int count = 0;
  // Splits as the shell does, with quotes and backslashes; an empty vector comes back if parsing
  // fails.
  LPWSTR* arguments = CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::wstring> result;
  if (!arguments) return result;
  result.assign(arguments, arguments + count);
  LocalFree(arguments);
  return result;
}

DWORD ErrorOfLoading(const std::wstring& path) {
  HMODULE library = LoadLibraryW(path.c_str());
  // Read at once, before FreeLibrary or the failure message can change it; meant for files that
  // must not load.
  const DWORD error = GetLastError();
  if (library) {
    FreeLibrary(library);
    ADD_FAILURE() << "the file loads as a library";
  }
  return error;
}

std::optional<MessageBoxView> FindMessageBox(DWORD processId) {
  // Scans the process's top-level windows of the dialog class "#32770" and returns the first
  // visible one, or nullopt.
  for (HWND window : TopLevelWindowsOf(processId, L"#32770")) {
    // A box becomes visible once its dialog initialisation has filled it in.
    if (!IsWindowVisible(window)) continue;
    MessageBoxView box;
    box.window = window;
    box.caption = TextOf(window);
    wchar_t text[4096] = {};
    // The message text is read from the control with id 0xFFFF; text past 4095 characters is cut.
    UINT length = GetDlgItemTextW(window, 0xFFFF, text, ARRAYSIZE(text));
    box.text.assign(text, length);
    EnumChildWindows(window, CollectButton, reinterpret_cast<LPARAM>(&box.buttons));
    box.icon = ReadBoxIcon(window);
    return box;
  }
  return std::nullopt;
}

bool Dismiss(const MessageBoxView& box, DWORD withinMs) {
  // Posted rather than sent, so the driver does not block on the box's thread; the result says
  // whether the window was gone within withinMs.
  PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return WaitFor("the box \"" + fixture_log::ToUtf8(box.text) + "\" to close on OK",
                 [&] { return !IsWindow(box.window); }, withinMs);
}

std::optional<DWORD> Companion::ExitCode() const {
  // nullopt while running; afterwards the process's exit code, 0xDEAD after Terminate.
  if (IsRunning()) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_.get(), &code);
  return code;
}

HWND Companion::Window(const wchar_t* className) const {
  auto windows = TopLevelWindowsOf(processId_, className);
  return windows.empty() ? nullptr : windows.front();
}

HWND Companion::WaitForWindow(const wchar_t* className, DWORD withinMs) const {
  HWND window = nullptr;
  WaitFor("window " + fixture_log::ToUtf8(className) + " of process " + std::to_string(processId_),
          [&] { return (window = Window(className)) != nullptr || !IsRunning(); }, withinMs);
  return window;
}

std::optional<MessageBoxView> Companion::WaitForMessageBox(DWORD withinMs) const {
  std::optional<MessageBoxView> box;
  WaitFor("a box of process " + std::to_string(processId_),
          [&] { return (box = FindMessageBox(processId_)).has_value() || !IsRunning(); }, withinMs);
  return box;
}

bool Companion::ShowsNoBoxWithin(DWORD settleMs) const {
  Deadline settled(settleMs);
  // Polls for the whole settleMs; any dialog-class window counts here, hidden ones too, unlike in
  // FindMessageBox.
  return !PollUntil(settled, [&] { return !TopLevelWindowsOf(processId_, L"#32770").empty(); });
}

Companion::Ending Companion::WaitForEnd(DWORD withinMs) const {
  Ending ending;
  std::set<HWND> dismissed;
  WaitFor("the end of process " + std::to_string(processId_), [&] {
    if (!IsRunning()) return true;
    // Every box is recorded once and dismissed with OK so it cannot hold the process open; the set
    // keeps a box slow to close from being counted twice.
    if (auto box = FindMessageBox(processId_); box && dismissed.insert(box->window).second) {
      ending.boxes.push_back(*box);
      Dismiss(*box);
    }
    return false;
  }, withinMs);
  // Still nullopt if the process runs past the deadline.
  ending.exitCode = ExitCode();
  return ending;
}

void Companion::Terminate() const {
  if (!IsRunning()) return;
  // The code 0xDEAD tells a terminated companion apart from one that ended by itself.
  TerminateProcess(process_.get(), 0xDEAD);
  WaitForSingleObject(process_.get(), kStepMs);
}

Scenario::Scenario(const wchar_t* companionBuild)
    : Scenario(Layout{companionBuild, L"", kCompanionFile, kMainProgramFile}) {}

Scenario::Scenario(const Layout& layout) {
  const std::wstring bin = BuildBinDirectory();
  const std::wstring caseDirectory = bin + L"\\scenarios\\" + CurrentCaseName();
  directory_ = layout.folder.empty() ? caseDirectory : caseDirectory + L"\\" + layout.folder;
  // The folder is sized so the companion's path is exactly companionPathLength: with 300 and a
  // 10-character name the folder is 289, plus the backslash and name.
  if (layout.companionPathLength != 0)
    directory_ = FolderOfLength(caseDirectory, layout.companionPathLength - 1 - layout.companionName.size());
  // The companion is started from a directory of its own, so the main
  // program's working directory shows whether one was passed on hand-over.
  startDirectory_ = caseDirectory + L"\\start";
  logPath_ = caseDirectory + L"\\events.log";
  companionPath_ = PathOf(layout.companionName);
  // The hook library takes the companion's name with its extension replaced: "x.exe" gives
  // "x.dll"; a name with no dot gets ".dll" appended.
  hookLibraryPath_ = PathOf(layout.companionName.substr(0, layout.companionName.rfind(L'.')) + L".dll");

  // The whole case folder is cleared so nothing from an earlier run remains.
  EXPECT_TRUE(RemoveTree(caseDirectory)) << "cannot clear " << fs::path(caseDirectory).string();
  std::error_code error;
  for (const std::wstring& folder : {startDirectory_, directory_}) {
    // The extended form lets folders past MAX_PATH be created.
    fs::create_directories(ExtendedLength(folder), error);
    EXPECT_FALSE(error) << "cannot create " << fs::path(folder).string() << ": " << error.message();
  }
  CopyInto(BesideDriverUnlessFull(layout.companionBuild), companionPath_);
  if (!layout.mainProgramName.empty()) CopyInto(bin + L"\\main_stub.exe", PathOf(layout.mainProgramName));
  // Set in the driver's own environment, which each companion is created with.
  SetEnvironmentVariableW(L"TAVREL_TEST_LOG", logPath_.c_str());
  SetEnvironmentVariableW(L"TAVREL_TEST_PRESENCE_MUTEX", kEscortMutexName);

  // Wine starts its desktop process for the first process that needs it:
  // let that be the driver, so it is neither in the job nor counted there.
  GetDesktopWindow();
  job_.reset(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  // When job_ closes with the Scenario, every process still in the job is ended.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

Scenario::~Scenario() {
  for (const auto& companion : companions_) {
    if (!companion->IsRunning()) continue;
    // A leftover companion is reported only if the case has not already failed or been skipped; it
    // is terminated either way.
    if (!::testing::Test::HasFailure() && !::testing::Test::IsSkipped()) {
      ADD_FAILURE() << "companion " << companion->ProcessId() << " still runs at the end of the case";
    }
    companion->Terminate();
  }
}

void Scenario::PlaceHookLibrary(const std::wstring& fixtureFileName) const {
  PlaceFixture(fixtureFileName, hookLibraryPath_);
}

void Scenario::PlaceFixture(const std::wstring& fixtureFileName, const std::wstring& targetPath) const {
  CopyInto(BuildBinDirectory() + L"\\" + fixtureFileName, targetPath);
}

DWORD Scenario::ProcessesStarted() const {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  EXPECT_TRUE(QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                        sizeof accounting, nullptr));
  // TotalProcesses counts every process that has been in the job, ended ones included.
  return accounting.TotalProcesses;
}

Companion& Scenario::Launch(DWORD creationFlags) {
  std::wstring commandLine = L"\"" + companionPath_ + L"\"";
  PROCESS_INFORMATION started = {};
  const DWORD error = CreateAgainIfLost("companion", [&]() -> DWORD {
    return CreateCompanionProcess(companionPath_, commandLine, startDirectory_, creationFlags, started);
  });
  if (error != ERROR_SUCCESS) ADD_FAILURE() << "creating the companion failed with " << error;
  // Only the first refusal is kept.
  if (!AssignProcessToJobObject(job_.get(), started.hProcess) && jobRefusal_.empty()) {
    jobRefusal_ = DocumentedJobRefusal("the companion", GetLastError());
  }
  // Each Companion lives behind a unique_ptr, so the references handed out stay valid as the
  // vector grows.
  companions_.push_back(std::make_unique<Companion>(started));
  return *companions_.back();
}

Companion& Scenario::Start() {
  // Suspended until after job assignment, so the companion joins the job before it runs.
  Companion& companion = Launch(CREATE_SUSPENDED);
  companion.Resume();
  return companion;
}

std::vector<Companion*> Scenario::StartTogether(int count) {
  std::vector<Companion*> started;
  // All are created and put in the job before any resumes, so they start as close together as
  // possible.
  for (int i = 0; i < count; ++i) started.push_back(&Launch(CREATE_SUSPENDED));
  for (Companion* companion : started) companion->Resume();
  return started;
}

// Not suspended: the companion runs at once with the driver as its debugger, and the native
// fallback never applies.
Companion& Scenario::StartDebugged() { return Launch(DEBUG_ONLY_THIS_PROCESS); }

std::vector<LogEntry> Scenario::ReadLog() const {
  std::ifstream file(fs::path(logPath_), std::ios::binary);
  std::vector<LogEntry> entries;
  std::string line;
  while (std::getline(file, line)) {
    // A line still being written has no end yet; it is read next time.
    if (file.eof()) break;
    auto fields = SplitTabs(FromUtf8(line));
    // Columns are process id, source, then the rest; lines with fewer than three fields are
    // skipped, and std::stoul throws if the first is not a number.
    if (fields.size() < 3) continue;
    LogEntry entry;
    entry.processId = static_cast<DWORD>(std::stoul(fields[0]));
    entry.source = fields[1];
    entry.fields.assign(fields.begin() + 2, fields.end());
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::wstring> Scenario::HookEventsOf(DWORD processId) const {
  std::vector<std::wstring> events;
  for (const LogEntry& entry : ReadLog()) {
    if (entry.processId != processId || entry.source != L"hook") continue;
    std::wstring event;
    // Fields are joined with single spaces, so a line "12\thook\tinstall" gives "install" and two
    // fields "a", "b" give "a b".
    for (const std::wstring& field : entry.fields) event += (event.empty() ? L"" : L" ") + field;
    events.push_back(event);
  }
  return events;
}

std::vector<LogEntry> Scenario::MainProgramStarts() const {
  std::vector<LogEntry> starts;
  for (LogEntry& entry : ReadLog()) {
    if (entry.source == L"main-program") starts.push_back(std::move(entry));
  }
  return starts;
}

std::vector<LogEntry> Scenario::MainProgramStartsBy(DWORD processId) const {
  std::vector<LogEntry> starts;
  for (LogEntry& entry : MainProgramStarts()) {
    // fields[3] is the line's sixth column, compared with the process id as decimal text; entries
    // with four or fewer fields never match.
    if (entry.fields.size() > 3 && entry.fields[3] == std::to_wstring(processId)) starts.push_back(std::move(entry));
  }
  return starts;
}

bool Scenario::WaitForHookEvent(DWORD processId, const std::wstring& event, DWORD withinMs) const {
  // Rereads the whole log on each poll and matches the joined event text exactly.
  return WaitFor("hook event \"" + fixture_log::ToUtf8(event) + "\" of process " + std::to_string(processId), [&] {
    auto events = HookEventsOf(processId);
    return std::find(events.begin(), events.end(), event) != events.end();
  }, withinMs);
}

bool Scenario::WaitForMainProgramStarts(size_t count, DWORD withinMs) const {
  // At least count, so extra starts also satisfy the wait.
  return WaitFor(std::to_string(count) + " main-program start(s) in the log",
                 [&] { return MainProgramStarts().size() >= count; }, withinMs);
}

}  // namespace e2e
