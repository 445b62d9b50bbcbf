@echo off
rem Takes enable.cmd's remapping away: the map kept before it put back, byte for byte, where one is
rem kept; else capsremap.exe beside this script, with the answers of disable.txt, deletes capsremap's
rem map (nothing to delete is no failure). Another map that nobody kept stays as it is.
rem Works from any current folder, in a 64-bit or a 32-bit cmd, as SYSTEM or as an administrator.
rem Exit status: 0 done; 1 refused, nothing changed; otherwise capsremap's own.
setlocal
call "%~dp0common.cmd" kept "%~nx0"
if %errorlevel% equ 0 goto :kept
call "%~dp0common.cmd" foreign "%~nx0"
if %errorlevel% equ 0 exit /b 0
"%~dp0capsremap.exe" < "%~dp0disable.txt"
set "status=%errorlevel%"
echo.
echo %~nx0: capsremap exit status %status%
if %status% neq 0 exit /b %status%
call "%~dp0common.cmd" written "%~nx0"
exit /b 0
:kept
call "%~dp0common.cmd" restore "%~nx0"
exit /b %errorlevel%
