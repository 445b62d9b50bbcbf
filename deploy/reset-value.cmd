@echo off
rem Takes set-value.cmd's (or enable.cmd's) remapping away without capsremap.exe: the kept map put
rem back where one is kept, else capsremap's map deleted; another map stays, and a PC without any
rem map is no failure. common.cmd beside it.
rem Exit status: 0 done; 1 refused or failed, with why.
setlocal
call "%~dp0common.cmd" kept "%~nx0"
if %errorlevel% equ 0 goto :kept
call "%~dp0common.cmd" foreign "%~nx0"
if %errorlevel% equ 0 exit /b 0
call "%~dp0common.cmd" delete "%~nx0"
exit /b %errorlevel%
:kept
call "%~dp0common.cmd" restore "%~nx0"
exit /b %errorlevel%
