/*
 * Where the reference hook library counts the windows its hook sees: a
 * named file mapping of the product's own, one per session, which the
 * 32-bit and the 64-bit build of the library both open. Any program of the
 * user's, of either bitness, reads both builds' counts here directly.
 *
 * Why a named mapping: a hook of the other bitness is not called inside the
 * process that makes the window. "If a 32-bit application installs a global
 * hook on 64-bit Windows ... the system executes the hook in the hooking
 * app's context; specifically, on the thread that called SetWindowsHookEx"
 * (SetWindowsHookExW, Remarks: learn.microsoft.com/windows/win32/api/
 * winuser/nf-winuser-setwindowshookexw). Where the documentation does not
 * say which process calls a hook (the rest of a chain after a hook of the
 * other bitness), the count must not depend on it: the window is counted by
 * its owner, and where the call was made is kept apart.
 *
 * Its security descriptor grants the user's own processes, the low
 * integrity ones the hook also reaches, and no one else. No section of any
 * image is shared writable.
 *
 * C99 or C++, any Windows compiler; link with advapi32.
 */
#ifndef TAVREL_HOOK_COUNTS_H
#define TAVREL_HOOK_COUNTS_H

#include <windows.h>

#include <sddl.h>

#include "tavrel_companion.h"

/* "Local\<base> hook counts": session-local, named after the product. */
#define TAVREL_HOOK_COUNTS_NAME_PREFIX L"Local\\"
#define TAVREL_HOOK_COUNTS_NAME_SUFFIX L" hook counts"
#define TAVREL_HOOK_COUNTS_NAME TAVREL_HOOK_COUNTS_NAME_PREFIX TAVREL_BASE_NAME TAVREL_HOOK_COUNTS_NAME_SUFFIX

/* The slot of each build of the library: on Windows on ARM64 the x64 and
 * the ARM64 build are hosted by two companions at once, each counting apart. */
#define TAVREL_HOOK_32_BIT 0
#define TAVREL_HOOK_64_BIT 1
#define TAVREL_HOOK_ARM64 2

/* One build's counts. Only LONGs, so both bitnesses lay it out alike. */
typedef struct TavrelHookSlot {
  /* The process and thread that installed this build's hook; 0 while none
   * is installed. Cleared only by UninstallHook, so a reader holding the
   * mapping sees whether it ran. */
  LONG installerProcessId;
  LONG installerThreadId;
  /* HCBT_CREATEWND calls for windows of processes other than the
   * installer's, by where the call was made: */
  LONG callsInWindowsProcess;   /* inside the process creating the window */
  LONG callsOnInstallingThread; /* on the thread that installed the hook */
  LONG callsElsewhere;          /* anywhere else */
} TavrelHookSlot;

typedef struct TavrelHookCounts {
  TavrelHookSlot slot[3];
} TavrelHookCounts;

#if defined(_MSC_VER) && !defined(__cplusplus)
#define TAVREL_HOOK_COUNTS_INLINE static __inline
#else
#define TAVREL_HOOK_COUNTS_INLINE static inline
#endif

/* Every call the slot counted, wherever it was made. */
TAVREL_HOOK_COUNTS_INLINE LONG TavrelHookSlotCalls(const TavrelHookSlot* slot) {
  return slot->callsInWindowsProcess + slot->callsOnInstallingThread + slot->callsElsewhere;
}

/* A consistent copy of one field: the other processes write it meanwhile. */
TAVREL_HOOK_COUNTS_INLINE LONG TavrelHookCountsRead(volatile LONG* field) {
  return InterlockedCompareExchange(field, 0, 0);
}

/* A copy of one slot, each field read atomically. */
TAVREL_HOOK_COUNTS_INLINE TavrelHookSlot TavrelHookSlotRead(TavrelHookCounts* counts, int build) {
  TavrelHookSlot copy;
  TavrelHookSlot* slot = &counts->slot[build];
  copy.installerProcessId = TavrelHookCountsRead(&slot->installerProcessId);
  copy.installerThreadId = TavrelHookCountsRead(&slot->installerThreadId);
  copy.callsInWindowsProcess = TavrelHookCountsRead(&slot->callsInWindowsProcess);
  copy.callsOnInstallingThread = TavrelHookCountsRead(&slot->callsOnInstallingThread);
  copy.callsElsewhere = TavrelHookCountsRead(&slot->callsElsewhere);
  return copy;
}

/* The counts as one process holds them: the mapping's handle and its view.
 * The name lasts only while some process holds a handle: a view alone does
 * not keep it, so keep both for as long as the counts are used. */
typedef struct TavrelHookCountsHold {
  HANDLE mapping;
  TavrelHookCounts* counts;
} TavrelHookCountsHold;

/* Creates the counts named `name`, zeroed, or opens them where they exist,
 * and maps them. FALSE on failure, with the reason in the last-error code. */
TAVREL_HOOK_COUNTS_INLINE BOOL TavrelHoldHookCounts(const wchar_t* name, TavrelHookCountsHold* hold) {
  /* The user's SID for the access entry, the low label so that low
   * integrity processes may write (learn.microsoft.com/windows/win32/secauthz/
   * security-descriptor-string-format, .../mandatory-integrity-control). */
  static const wchar_t dacl[] = L"D:P(A;;GA;;;";
  static const wchar_t label[] = L")S:(ML;;NW;;;LW)";
  HANDLE token = NULL;
  DWORD size = 0;
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } owner;
  LPWSTR sid = NULL;
  wchar_t sddl[sizeof dacl / sizeof dacl[0] + 200 + sizeof label / sizeof label[0]];
  PSECURITY_DESCRIPTOR descriptor = NULL;
  SECURITY_ATTRIBUTES attributes;
  DWORD error = ERROR_SUCCESS;

  hold->mapping = NULL;
  hold->counts = NULL;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return FALSE;
  if (!GetTokenInformation(token, TokenUser, &owner, sizeof owner, &size) ||
      !ConvertSidToStringSidW(owner.user.User.Sid, &sid)) {
    error = GetLastError();
  } else if (lstrlenW(sid) > 200) {
    error = ERROR_INVALID_SID;
  } else {
    lstrcpyW(sddl, dacl);
    lstrcatW(sddl, sid);
    lstrcatW(sddl, label);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, NULL)) {
      error = GetLastError();
    }
  }
  if (sid) LocalFree(sid);
  CloseHandle(token);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  hold->mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                     sizeof(TavrelHookCounts), name);
  error = GetLastError();
  LocalFree(descriptor);
  if (hold->mapping) {
    hold->counts = (TavrelHookCounts*)MapViewOfFile(hold->mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                                                    sizeof(TavrelHookCounts));
    error = GetLastError();
    if (!hold->counts) {
      CloseHandle(hold->mapping);
      hold->mapping = NULL;
    }
  }
  if (!hold->counts) SetLastError(error);
  return hold->counts != NULL;
}

/* Lets go of what TavrelHoldHookCounts got. */
TAVREL_HOOK_COUNTS_INLINE void TavrelReleaseHookCounts(TavrelHookCountsHold* hold) {
  if (hold->counts) UnmapViewOfFile(hold->counts);
  if (hold->mapping) CloseHandle(hold->mapping);
  hold->counts = NULL;
  hold->mapping = NULL;
}

#ifdef __cplusplus
/* A reader's hold on the counts. While it is held they outlive every library
 * that writes them, so what UninstallHook left is still there to read. */
class TavrelHookCountsView {
 public:
  explicit TavrelHookCountsView(const wchar_t* name = TAVREL_HOOK_COUNTS_NAME)
      : error_(TavrelHoldHookCounts(name, &hold_) ? ERROR_SUCCESS : GetLastError()) {}
  ~TavrelHookCountsView() { TavrelReleaseHookCounts(&hold_); }
  TavrelHookCountsView(const TavrelHookCountsView&) = delete;
  TavrelHookCountsView& operator=(const TavrelHookCountsView&) = delete;

  bool mapped() const { return hold_.counts != NULL; }
  /* Why it is not mapped. */
  DWORD error() const { return error_; }
  /* All zero while not mapped. */
  TavrelHookSlot Read(int build) const {
    TavrelHookSlot none = {};
    return hold_.counts ? TavrelHookSlotRead(hold_.counts, build) : none;
  }

 private:
  TavrelHookCountsHold hold_;
  DWORD error_;
};
#endif

#endif
