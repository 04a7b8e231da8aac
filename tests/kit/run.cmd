@echo off
rem Runs the "@COMPANION@" conformance tests on this machine against the
rem "@COMPANION@.exe" in this folder. Needs a desktop session and no other copy
rem of the companion running. Exit code 0 when every case passed or skipped.
rem Every name stands in quotation marks, where "&" and "^" are plain
rem characters (Microsoft's "set" command reference, "Using special
rem characters"), and "!" is one while delayed expansion is off ("setlocal").
rem pushd rather than cd, which cannot enter a network path: "If you specify
rem a network path, the pushd command temporarily assigns the highest unused
rem drive letter (starting with Z:) to the specified network resource", and
rem popd removes it (Microsoft's "pushd" command reference).
setlocal DisableDelayedExpansion
pushd "%~dp0"
echo "@COMPANION@" conformance kit @VERSION@
echo Companion under test: "%~dp0@COMPANION@.exe"
echo Results also go to "%~dp0conformance-results.xml"
"@DRIVER@" --gtest_output=xml:conformance-results.xml
set "status=%ERRORLEVEL%"
popd
exit /b %status%
