@echo off
rem Caps Lock as left Ctrl on this PC: capsremap.exe beside this script, with the answers of
rem enable.txt. A map of another tool that is there first is kept, once, for disable.cmd.
rem Works from any current folder, in a 64-bit or a 32-bit cmd, as SYSTEM or as an administrator.
rem Exit status: 0 done (then what reg query shows of the map); 1 refused, nothing changed;
rem otherwise capsremap's own (docs/deploy.md, Exit status).
setlocal
call "%~dp0common.cmd" keep "%~nx0"
if %errorlevel% neq 0 exit /b 1
"%~dp0capsremap.exe" < "%~dp0enable.txt"
set "status=%errorlevel%"
echo.
echo %~nx0: capsremap exit status %status%
if %status% neq 0 exit /b %status%
call "%~dp0common.cmd" written "%~nx0"
call "%~dp0common.cmd" show "%~nx0"
exit /b %errorlevel%
