// Linked into the executable itself, so that these take the place of the C++
// runtime's own error raisers and terminate handler. Ours raise the shell's
// Exception, which the error box and the last-resort report know how to show;
// the runtime's would bring along its whole std::logic_error family, a second
// string implementation and the C++ demangler, more than doubling the size of
// this program. A clash with the runtime's versions fails the link.
// Each C++ runtime has its own set: libstdc++ (mingw-w64 GCC) and libc++ (clang, ARM64).
#include <windows.h>

#include <cstdlib>
#include <new>

#include "shell/SysUtils.h"

namespace {

[[noreturn]] void RaiseOutOfMemory() {
  Raise(Exception(SystemErrorText(ERROR_NOT_ENOUGH_MEMORY)));
}

}  // namespace

#if defined(__GLIBCXX__)

namespace {
[[noreturn]] void RaiseRuntimeError(const char* what) { Raise(Exception(AnsiToWide(what))); }
}  // namespace

namespace std {
void __throw_bad_alloc() { RaiseOutOfMemory(); }
void __throw_bad_array_new_length() { RaiseOutOfMemory(); }
void __throw_length_error(const char* what) { RaiseRuntimeError(what); }
void __throw_logic_error(const char* what) { RaiseRuntimeError(what); }
void __throw_out_of_range_fmt(const char* format, ...) { RaiseRuntimeError(format); }
}  // namespace std

namespace __gnu_cxx {
// The default handler writes to a console this GUI program does not have.
// The shell catches every exception, so this is reached only if that
// guarantee breaks; abort() still reports it.
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

#elif defined(_LIBCPP_VERSION)

// libc++ raises its length and range errors in its headers, inline, where
// nothing can take their place; what it calls out of line is replaced here.
// Its terminate handler, which demangles and writes to a console, is left
// out when the runtime is built (LIBCXXABI_SILENT_TERMINATE, in
// scripts/lib/arm64-toolchain): it lives in the same object as data the
// runtime needs, so it cannot be replaced here.
namespace std {  // outside libc++'s versioned namespace, as <new> declares it
// operator new's failure comes here.
void __throw_bad_alloc() { RaiseOutOfMemory(); }
}  // namespace std

_LIBCPP_BEGIN_NAMESPACE_STD
// Its default writes the message to a console this program does not have.
void __libcpp_verbose_abort(const char*, ...) { std::abort(); }
_LIBCPP_END_NAMESPACE_STD

#else
#error "RuntimeErrors.cpp knows libstdc++ and libc++ only: add this C++ runtime's error raisers"
#endif
