@echo off
rem Builds the starter into %OUT%: the main program %BASE%.exe (32-bit), its
rem hook library %BASE%.dll (32-bit) and the same hook for the companion,
rem %BASE%.x64.dll (64-bit). Put the three beside your stamped companion
rem %BASE%.x64.exe. Run it from this folder, which lies in the release's
rem layout (..\include, ..\helper):
rem   build.cmd        mingw-w64's gcc, 32-bit and 64-bit (Debian's cross
rem                    compilers, or MSYS2: set GCC32/WINDRES32 to the mingw32
rem                    environment's gcc/windres and GCC64 to the mingw64 one's)
rem   build.cmd cl32   Microsoft's cl and rc, in a Developer Command Prompt
rem                    for x86: the main program and %BASE%.dll
rem   build.cmd cl64   the same, in one for x64: %BASE%.x64.dll
rem The mingw-w64 lines are the ones the companion's tests build the starter
rem with (examples.StarterBuilds, 32-bit and 64-bit, warnings as errors); the
rem cl lines were not run there, for it has no Microsoft compiler.
setlocal DisableDelayedExpansion

rem Change these. PRODUCT: the folder your stamp wrote for your product,
rem with its companion <base>.x64.exe and include\tavrel_companion.h. BASE:
rem that <base>, your product's base name: the companion opens <base>.exe
rem and loads <base>.x64.dll, so the files built here are named after it.
set "PRODUCT=..\product"
set "BASE=YourProduct"
set "OUT=out"
if not exist "%PRODUCT%\%BASE%.x64.exe" (
  echo build.cmd: no "%PRODUCT%\%BASE%.x64.exe": set PRODUCT and BASE at the top of build.cmd to your stamped companion
  exit /b 1
)

rem The product's header first: include\ may hold another product's.
set INCLUDES=-I"%PRODUCT%\include" -I..\include -I..\helper
set "CFLAGS=-std=c99 -pedantic -Wall -Wextra -O2"
set "GCC32=i686-w64-mingw32-gcc"
set "WINDRES32=i686-w64-mingw32-windres"
set "GCC64=x86_64-w64-mingw32-gcc"
set CL_INCLUDES=/I"%PRODUCT%\include" /I..\include /I..\helper
set "CL_FLAGS=/nologo /W4 /O2"

if not exist "%OUT%" mkdir "%OUT%"
if /i "%~1"=="cl32" goto cl32
if /i "%~1"=="cl64" goto cl64

rem mingw-w64. The 32-bit library's .def names the exports undecorated;
rem --enable-stdcall-fixup tells ld that InstallHook@0 is meant.
%WINDRES32% -O coff -o "%OUT%\starter.res.o" starter.rc || exit /b 1
%GCC32% %CFLAGS% %INCLUDES% -shared -o "%OUT%\%BASE%.dll" starter_hook.c starter_hook.def -Wl,--enable-stdcall-fixup -ladvapi32 || exit /b 1
%GCC32% %CFLAGS% %INCLUDES% -mwindows -municode -o "%OUT%\%BASE%.exe" starter_main.c ..\helper\tavrel_main_program.c "%OUT%\starter.res.o" || exit /b 1
%GCC64% %CFLAGS% %INCLUDES% -shared -o "%OUT%\%BASE%.x64.dll" starter_hook.c starter_hook.def -ladvapi32 || exit /b 1
exit /b 0

rem Microsoft's cl. /MANIFEST:NO: the manifest comes from starter.rc, and the
rem linker would otherwise write one of its own beside the program
rem ("/MANIFEST (Create side-by-side assembly manifest)").
:cl32
rc /nologo /fo "%OUT%\starter.res" starter.rc || exit /b 1
cl %CL_FLAGS% %CL_INCLUDES% /LD /Fo"%OUT%\starter_hook.obj" /Fe"%OUT%\%BASE%.dll" starter_hook.c /link /DEF:starter_hook.def user32.lib advapi32.lib || exit /b 1
cl %CL_FLAGS% %CL_INCLUDES% /Fo"%OUT%\\" /Fe"%OUT%\%BASE%.exe" starter_main.c ..\helper\tavrel_main_program.c "%OUT%\starter.res" /link /SUBSYSTEM:WINDOWS /MANIFEST:NO user32.lib || exit /b 1
exit /b 0

:cl64
cl %CL_FLAGS% %CL_INCLUDES% /LD /Fo"%OUT%\starter_hook.x64.obj" /Fe"%OUT%\%BASE%.x64.dll" starter_hook.c /link /DEF:starter_hook.def user32.lib advapi32.lib || exit /b 1
exit /b 0
