@echo off
rem Caps Lock as left Ctrl on this PC without capsremap.exe: capsremap's map written with reg.exe,
rem after another map that is there is kept, once, as enable.cmd keeps it. common.cmd beside it.
rem Exit status: 0 done; 1 refused or failed, with why.
setlocal
call "%~dp0common.cmd" keep "%~nx0"
if %errorlevel% neq 0 exit /b 1
call "%~dp0common.cmd" set "%~nx0"
exit /b %errorlevel%
