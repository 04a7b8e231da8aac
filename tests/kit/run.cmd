@echo off
rem Runs the "@COMPANION@" conformance tests on this machine against the
rem companion in FOLDER, the folder you ship (its *.x64.exe that carries a
rem product identity), or without FOLDER against "@COMPANION@.exe" in this folder:
rem   run.cmd [FOLDER]
rem Needs a desktop session and no other copy of the companion running. Exit
rem code 0 when every case passed or skipped.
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
echo Results also go to "%~dp0conformance-results.xml"
"@DRIVER@" --gtest_output=xml:conformance-results.xml
set "status=%ERRORLEVEL%"
popd
exit /b %status%
