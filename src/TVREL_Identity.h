#pragma once
// The product's identity, carried as data in the companion's own image: one
// released companion serves every product once its resources are stamped.
//
// The resource is RT_RCDATA "IDENTITY": five UTF-16LE texts, each ended by
// a NUL, in this order: the base name, the main program's mutex, the
// companion's mutex, the application title and the main window's caption;
// then one more NUL, and nothing after it.

#include <windows.h>

#include <cstddef>

// Each text points into the resource, which lives as long as its module.
struct TProductIdentity {
  const wchar_t* BaseName;          // the product's files: <BaseName>.exe, <BaseName>.x64.exe, ...
  const wchar_t* MainProgramMutex;  // held by the main program while it runs
  const wchar_t* CompanionMutex;    // held by the running companion
  const wchar_t* ApplicationTitle;  // the caption of the companion's boxes
  const wchar_t* WindowCaption;     // the caption of its hidden main window
};

// The name of the resource, and its type RT_RCDATA.
inline constexpr wchar_t kIdentityResourceName[] = L"IDENTITY";

// Reads the resource's `units` UTF-16 code units; raises EReadError naming
// the fault unless they are exactly five non-empty texts with usable,
// distinct mutex names, so that nothing ever runs under empty or partial names.
TProductIdentity ParseProductIdentity(const wchar_t* text, std::size_t units);

// The identity in `module`'s resources (null: the running program's own);
// raises EResNotFound when the resource is missing, EReadError when it is malformed.
TProductIdentity LoadProductIdentity(HMODULE module = nullptr);
