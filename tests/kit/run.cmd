@echo off
rem Runs the Tavrel.x64 conformance tests on this machine against the
rem Tavrel.x64.exe in this folder. Needs a desktop session and no other copy
rem of the companion running. Exit code 0 when every case passed or skipped.
setlocal
cd /d "%~dp0"
echo Tavrel.x64 conformance kit @VERSION@
echo Companion under test: %~dp0Tavrel.x64.exe
echo Results also go to %~dp0conformance-results.xml
tavrel_e2e.exe --gtest_output=xml:conformance-results.xml
exit /b %ERRORLEVEL%
