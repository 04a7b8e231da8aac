/*
 * Starter: what the hook library and the main program share, in a named
 * file mapping: for each build of the library, which process has its hook
 * installed, and how many window creations its hook procedure saw. Change the name's suffix
 * and the layout to hold your own state; keep both builds of the library
 * laying it out alike (LONGs only, no pointers).
 *
 * Why a named mapping: a global hook's library is loaded into every process
 * the hook reaches, and "each process that loads a given DLL gets its own
 * copy of that DLL's global variables" (Dynamic-Link Library Data,
 * learn.microsoft.com/windows/win32/dlls/dynamic-link-library-data), so a
 * global variable in the library is never shared. "A DLL can use file
 * mapping to allocate memory that can be shared among processes" (same
 * page). A writable section shared by every image would do it too, but any
 * process on the desktop that loads the library could then rewrite it, and
 * each compiler spells such a section its own way.
 */
#ifndef STARTER_CALLS_H
#define STARTER_CALLS_H

#include <windows.h>

#include <tavrel_companion.h>

/* Session-local ("Local\"), named after the product, so that two products
 * never count into one. */
#define STARTER_CALLS_NAME L"Local\\" TAVREL_BASE_NAME L" hook calls"

/* The slot of each build of the hook library. */
#define STARTER_32_BIT 0
#define STARTER_64_BIT 1

typedef struct StarterCalls {
  /* The process that installed each build's hook; 0 while none has. Set by
   * InstallHook, cleared by UninstallHook only, so a reader sees whether
   * that ran. */
  volatile LONG installerProcessId[2];
  /* HCBT_CREATEWND calls of each build's hook procedure, wherever the
   * system made them. */
  volatile LONG windowsCreated[2];
} StarterCalls;

#endif
