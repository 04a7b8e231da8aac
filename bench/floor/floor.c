/* The floor: the platform calls the companion's behaviour requires, in the
   order it requires them, and nothing else: no application framework, no C++
   runtime, no error reports. What the companion costs beyond this program is
   the cost of its implementation; what this program costs, the behaviour
   itself costs. Started as Floor.x64.exe beside Floor.exe and Floor.x64.dll,
   with mutex names of its own. */
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <wtsapi32.h>

#include "common/floor_names.h"

/* Design-time client size of the hidden main window, at 96 pixels per inch. */
enum { kClientWidth = 527, kClientHeight = 336, kDesignDpi = 96 };

typedef BOOL(WINAPI* RegisterSessionNotification)(HWND, DWORD);
typedef HRESULT(WINAPI* DpiForMonitor)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
typedef BOOL(WINAPI* HookEntry)(void);

static HMODULE HookLibrary;
static HookEntry UninstallHookEntry;

/* Room for any path the system gives and the longest extension put in
   place of its own. */
enum { kPathRoom = 32768, kPathCapacity = kPathRoom + 8 };

/* Length of `path` without its extension: the part from the last "." that no
   backslash or ":" follows. */
static DWORD StemLength(const wchar_t* path, DWORD length) {
  for (DWORD i = length; i > 0; --i) {
    const wchar_t c = path[i - 1];
    if (c == L'.') return i - 1;
    if (c == L'\\' || c == L':') break;
  }
  return length;
}

/* Turns the own path `path` into a sibling's: its last extension replaced by
   `extension`; with `dropOneMore`, the last one dropped and the one before
   replaced. */
static const wchar_t* SiblingPath(wchar_t* path, DWORD length, BOOL dropOneMore,
                                  const wchar_t* extension) {
  DWORD at = StemLength(path, length);
  if (dropOneMore) at = StemLength(path, at);
  while ((path[at++] = *extension++)) {
  }
  return path;
}

static HMODULE LoadSystemLibrary(const wchar_t* name) {
  return LoadLibraryExW(name, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

static BOOL MutexExists(const wchar_t* name) {
  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name);
  if (mutex) CloseHandle(mutex);
  return mutex != NULL;
}

static void UnloadHookLibrary(void) {
  if (!HookLibrary) return;
  if (UninstallHookEntry) UninstallHookEntry();
  FreeLibrary(HookLibrary);
  HookLibrary = NULL;
}

/* A close request to either hidden window ends the loop; the end of the
   session ends the process from here, the hook unloaded first. */
static LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
    case WM_ENDSESSION:
      if ((DWORD)wParam) {
        UnloadHookLibrary();
        ExitProcess(0);
      }
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

static HWND CreateHiddenWindow(DWORD exStyle, const wchar_t* className, UINT classStyle,
                               HCURSOR cursor, const wchar_t* caption, DWORD style, int x, int y,
                               int width, int height, HINSTANCE instance) {
  WNDCLASSW windowClass = {0};
  windowClass.style = classStyle;
  windowClass.lpfnWndProc = HiddenWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = cursor;
  windowClass.lpszClassName = className;
  RegisterClassW(&windowClass);
  return CreateWindowExW(exStyle, className, caption, style, x, y, width, height, NULL, NULL,
                         instance, NULL);
}

/* The effective DPI of the window's monitor, or 0 when it cannot be read
   (shcore exists from Windows 8.1 on). */
static int MonitorDpi(HWND window) {
  HMODULE shcore = LoadSystemLibrary(L"shcore.dll");
  if (!shcore) return 0;
  DpiForMonitor query = (DpiForMonitor)(void (*)(void))GetProcAddress(shcore, "GetDpiForMonitor");
  UINT dpiX = 0, dpiY = 0;
  const int dpi = query && SUCCEEDED(query(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST),
                                           MDT_EFFECTIVE_DPI, &dpiX, &dpiY))
                      ? (int)dpiY
                      : 0;
  FreeLibrary(shcore);
  return dpi;
}

static void ApplyClientSize(HWND window, int dpi) {
  RECT outer, client;
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  const int width = (outer.right - outer.left) - client.right + MulDiv(kClientWidth, dpi, kDesignDpi);
  const int height = (outer.bottom - outer.top) - client.bottom + MulDiv(kClientHeight, dpi, kDesignDpi);
  SetWindowPos(window, NULL, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

static void LoadHookLibrary(const wchar_t* path) {
  HookLibrary = LoadLibraryW(path);
  if (!HookLibrary) return;
  HookEntry install = (HookEntry)(void (*)(void))GetProcAddress(HookLibrary, "InstallHook");
  UninstallHookEntry = (HookEntry)(void (*)(void))GetProcAddress(HookLibrary, "UninstallHook");
  if (install && UninstallHookEntry) install();
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
  (void)previous, (void)commandLine, (void)show;

  /* Process start: OLE, then the two hidden windows, on every start. */
  OleInitialize(NULL);
  HICON icon = LoadIconW(instance, L"MAINICON");
  CreateHiddenWindow(WS_EX_TOOLWINDOW, L"TavrelFloorUtil", 0, NULL, L"", WS_POPUP, 0, 0, 0, 0,
                     instance);
  /* "Floor" is the default title of Floor.x64.exe. */
  HWND application = CreateHiddenWindow(
      WS_EX_TOOLWINDOW, L"TavrelFloorApplication", 0, NULL, L"Floor",
      WS_POPUP | WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
      GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, instance);
  SendMessageW(application, WM_SETICON, ICON_BIG, (LPARAM)icon);
  SetClassLongPtrW(application, GCLP_HICON, (LONG_PTR)icon);
  HMENU systemMenu = GetSystemMenu(application, FALSE);
  DeleteMenu(systemMenu, SC_MAXIMIZE, MF_BYCOMMAND);
  DeleteMenu(systemMenu, SC_SIZE, MF_BYCOMMAND);
  DeleteMenu(systemMenu, SC_MOVE, MF_BYCOMMAND);
  /* wtsapi32 stays loaded: the registration lasts as long as the window. */
  HMODULE wtsapi = LoadSystemLibrary(L"wtsapi32.dll");
  RegisterSessionNotification registerSession =
      wtsapi ? (RegisterSessionNotification)(void (*)(void))GetProcAddress(
                   wtsapi, "WTSRegisterSessionNotification")
             : NULL;
  if (registerSession) registerSession(application, NOTIFY_FOR_THIS_SESSION);

  /* On the stack: a static buffer this size would be stored in the file. */
  wchar_t ownPath[kPathCapacity];
  const DWORD ownPathLength = GetModuleFileNameW(NULL, ownPath, kPathRoom);
  if (!MutexExists(FLOOR_MAIN_PROGRAM_MUTEX_NAME) || MutexExists(FLOOR_PRESENCE_MUTEX_NAME)) {
    ShellExecuteW(NULL, L"open", SiblingPath(ownPath, ownPathLength, TRUE, L".exe"), L"", L"",
                  SW_SHOWNORMAL);
    return 0;
  }
  HANDLE presence = CreateMutexW(NULL, FALSE, FLOOR_PRESENCE_MUTEX_NAME);
  if (!presence) return 0;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(presence);
    return 0;
  }

  /* The title is the error boxes' caption only: with the main window on the
     taskbar, the application window's caption is empty. */
  SetWindowTextW(application, L"");
  CoInitialize(NULL);
  HWND mainWindow = CreateHiddenWindow(
      WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, FLOOR_MAIN_WINDOW_CLASS, CS_DBLCLKS,
      LoadCursorW(NULL, IDC_ARROW), L"Floor  (x64)",
      WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, 320,
      240, instance);
  SendMessageW(mainWindow, WM_SETICON, ICON_BIG, (LPARAM)icon);
  /* An unreadable DPI leaves the window at its created size. */
  const int dpi = MonitorDpi(mainWindow);
  if (dpi >= 30) ApplyClientSize(mainWindow, dpi);
  LoadHookLibrary(SiblingPath(ownPath, ownPathLength, FALSE, L".dll"));
  SetWindowLongPtrW(application, GWL_EXSTYLE,
                    GetWindowLongPtrW(application, GWL_EXSTYLE) | WS_EX_NOACTIVATE);

  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  /* Released before the hook library goes, as the companion does. */
  CloseHandle(presence);
  UnloadHookLibrary();
  return 0;
}
