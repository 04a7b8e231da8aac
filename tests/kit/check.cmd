@echo off
rem Checks an installed "@COMPANION@" arrangement: the folder you ship, with
rem your main program, your hook libraries and the companion in it.
rem   check.cmd FOLDER [--hook32 NAME] [--live]
rem --hook32 names your main program's own 32-bit hook library; --live
rem starts your main program from FOLDER, watches the companion it starts,
rem and ends both again. Exit code 0 when no check failed.
setlocal DisableDelayedExpansion
"%~dp0@CHECK@" %*
exit /b %ERRORLEVEL%
