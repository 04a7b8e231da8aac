@echo off
rem Checks an installed "@COMPANION@" arrangement: the folder you ship, with
rem your main program, your hook libraries and the companion in it.
rem   check.cmd FOLDER [--hook32 NAME] [--live]
rem --hook32 names your main program's own 32-bit hook library; --live
rem starts your main program from FOLDER, watches the companion it starts,
rem and ends both again. Exit code 0 when no check failed. A FOLDER given
rem quoted with its trailing backslash ("C:\Folder\" --live) reaches the
rem check as one argument, the backslash escaping the quotation mark; the
rem check splits it back (no file name holds a quotation mark). The check
rem puts the console's code page back as it ends.
setlocal DisableDelayedExpansion
"%~dp0@CHECK@" %*
exit /b %ERRORLEVEL%
