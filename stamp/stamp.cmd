@echo off
rem Makes your product's companion from "@COMPANION@.exe" in this folder:
rem   stamp.cmd PRODUCT_FILE OUT_FOLDER
rem writes OUT_FOLDER\<base_name>.x64.exe with your product's names, version
rem information and icon, and OUT_FOLDER\include\tavrel_companion.h, the header
rem your main program builds with. A product file that breaks a rule is
rem refused, naming the field and the rule, and nothing is written. Sign the
rem stamped companion afterwards: the stamp leaves it unsigned.
setlocal DisableDelayedExpansion
"%~dp0@STAMP@" %*
exit /b %ERRORLEVEL%
