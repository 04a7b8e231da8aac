#pragma once
// What the platform does with two global hooks of different bitness, the
// one place that knows it; whether it runs 64-bit processes at all; and
// whether this program runs in a job. The main program, the demo and the
// end-to-end cases ask here.
//
// Windows: "If a 32-bit application installs a global hook on 64-bit
// Windows, the 32-bit hook is injected into each 32-bit process ... In a
// 64-bit process, the threads are still marked as 'hooked.' However, because
// a 32-bit application must run the hook code, the system executes the hook
// in the hooking app's context; specifically, on the thread that called
// SetWindowsHookEx. This means that the hooking application must continue to
// pump messages or it might block the normal functioning of the 64-bit
// processes." (SetWindowsHookExW, Remarks,
// https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-setwindowshookexw)
// The page says the same of a 64-bit hook for 32-bit processes. It does not
// say in which process the rest of a chain runs after such a call, so the
// reference hook counts a window wherever its hook is called.
//
// Wine (8.0 and 10.0 measured here) does not call a hook of the other
// bitness at all: in each process it calls the first hook of the chain,
// fails to load that hook's library when it is of the other bitness, and
// calls none after it. What that leaves each hook to count is measured by
// the demo and asserted as the known gap by the end-to-end case.

// The Wine version when this runs under Wine, else null. Wine's ntdll
// exports wine_get_version; that of Windows does not.
const char* WineVersion();

// Whether this platform calls a global hook for the windows of processes of
// the other bitness, as Windows documents; Wine does not.
bool PlatformCallsHooksOfTheOtherBitness();

// Whether this Windows runs 64-bit processes, the ones the companion hooks.
// A 32-bit Windows runs none: there the main program's own hook reaches
// every process and no companion is needed, nor could a 64-bit one run.
// The main-program helper decides (TavrelCompanionNeeded).
bool SystemRunsSixtyFourBitProcesses();

// Whether this program was started in a job, by a launcher, a debugger, a
// test runner or the system.
bool ThisProcessRunsInAJob();
