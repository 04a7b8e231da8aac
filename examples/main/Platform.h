#pragma once
// What the platform does with two global hooks of different bitness, the
// one place that knows it. The demo and the end-to-end cases ask here.
//
// Windows runs both: a hook reaches the processes of its own bitness, and
// for the others Windows calls it back on the thread that installed it
// (which is why the companion keeps its message loop running).
// Wine (8.0 and 10.0 measured) runs only the hook installed last: in each
// process it calls the first hook of the chain, fails to load that hook's
// library in a process of the other bitness, and calls none after it.

// The Wine version when this runs under Wine, else null. Wine's ntdll
// exports wine_get_version; that of Windows does not.
const char* WineVersion();

// Whether this platform runs both chains at once; where it does not, only
// the hook installed last counts.
bool PlatformRunsBothHookChains();
