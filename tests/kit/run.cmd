@echo off
rem Runs the "@COMPANION@" conformance tests on this machine against the
rem companion in FOLDER, the folder you ship (its *.x64.exe that carries a
rem product identity), or without FOLDER against "@COMPANION@.exe" in this folder:
rem   run.cmd [FOLDER]
rem On Windows on ARM64 it also runs the ARM64 tests (folder arm64) against
rem the ARM64 companion (FOLDER's *.arm64.exe). It runs the tests of each
rem companion this Windows needs, as the main-program helper decides it.
rem Needs a desktop session and no other copy of the companion running. Exit
rem code 0 when every case of every run passed or skipped.
rem Every name stands in quotation marks, where "&" and "^" are plain
rem characters (Microsoft's "set" command reference, "Using special
rem characters"), and "!" is one while delayed expansion is off ("setlocal").
rem pushd rather than cd, which cannot enter a network path: "If you specify
rem a network path, the pushd command temporarily assigns the highest unused
rem drive letter (starting with Z:) to the specified network resource", and
rem popd removes it (Microsoft's "pushd" command reference).
setlocal DisableDelayedExpansion
rem The test program reads the companion's folder from COMPANION_UNDER_TEST,
rem made whole before the folder changes.
set "COMPANION_UNDER_TEST="
if not "%~1"=="" set "COMPANION_UNDER_TEST=%~f1"
rem No "|| exit /b" after it: Wine's cmd (8) takes the pushd that entered
rem the folder for a failure, and the kit then ran nothing.
pushd "%~dp0"
echo "@COMPANION@" conformance kit @VERSION@

rem Which companions this Windows needs is the test program's answer, from
rem the system (--companions-needed: its exit code has 1 for the x64
rem companion, 2 for the ARM64 one). The variables only choose which of the
rem two test programs can start here to ask: the ARM64 one where cmd says it
rem runs on ARM64, else the x64 one, which an x64 Windows runs and Windows
rem 11 on ARM64 runs under emulation ("Windows 11 on Arm supports emulation
rem of both x86 and x64 apps", Microsoft's "How emulation works on Arm").
set "ask=@DRIVER@"
if /i "%PROCESSOR_ARCHITECTURE%"=="ARM64" if exist "arm64\@ARM64_DRIVER@" set "ask=arm64\@ARM64_DRIVER@"
if /i "%PROCESSOR_ARCHITEW6432%"=="ARM64" if exist "arm64\@ARM64_DRIVER@" set "ask=arm64\@ARM64_DRIVER@"
"%ask%" --companions-needed
set "needed=%ERRORLEVEL%"
set "status=0"
if "%needed%"=="1" goto x64
if "%needed%"=="2" goto arm64
if "%needed%"=="3" goto x64
echo No run: cannot tell which companions this Windows needs ("%ask%" --companions-needed ended with exit code %needed%).
set "status=1"
goto end

:x64
echo The x64 companion's tests; results also go to "%~dp0conformance-results.xml"
"@DRIVER@" --gtest_output=xml:conformance-results.xml
if not "%ERRORLEVEL%"=="0" set "status=1"
if not "%needed%"=="3" goto end

:arm64
if exist "arm64\@ARM64_DRIVER@" goto arm64_run
echo No ARM64 run: this Windows needs the ARM64 companion, and this kit carries no ARM64 tests (folder arm64).
set "status=1"
goto end
:arm64_run
echo The ARM64 companion's tests; results also go to "%~dp0conformance-results.arm64.xml"
"arm64\@ARM64_DRIVER@" --gtest_output=xml:conformance-results.arm64.xml
if not "%ERRORLEVEL%"=="0" set "status=1"

:end
popd
exit /b %status%
