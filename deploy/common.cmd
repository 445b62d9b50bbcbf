@echo off
rem The steps that enable.cmd, disable.cmd, set-value.cmd and reset-value.cmd share; beside them.
rem   common.cmd keep SCRIPT     keeps another map, once, before capsremap's replaces it
rem   common.cmd kept SCRIPT     status 0 where a map is kept
rem   common.cmd restore SCRIPT  puts the kept map back, once the caller has seen one is kept
rem   common.cmd foreign SCRIPT  status 0 where none is kept and the map there is not capsremap's
rem   common.cmd set SCRIPT      writes capsremap's map (set-value.cmd, without capsremap.exe)
rem   common.cmd delete SCRIPT   deletes capsremap's map, if it is there (reset-value.cmd)
rem   common.cmd written SCRIPT  notes when the kit changed the map, for the detections
rem   common.cmd show SCRIPT     prints the map there, as reg query does; its status
rem Status 1, with a line on the error output that says why, where a step is refused: nothing was
rem changed then.
rem
rem What the kit keeps is two values in the key it changes, HKLM\SYSTEM\...\Keyboard Layout, which
rem every Windows has and Windows' own SYSTEM account owns: whoever may change them may change the
rem Scancode Map itself. HKLM\SYSTEM is no key that WOW64 redirects: 32-bit and 64-bit programs
rem reach the same values.
setlocal
rem Every program by its full path in Windows' own folder: cmd looks a bare name up in the current
rem folder first. A 32-bit cmd (as Intune runs a Win32 app's commands) reaches the 64-bit ones
rem through Sysnative, which only 32-bit programs see.
set "system=%SystemRoot%\System32"
if exist "%SystemRoot%\Sysnative\reg.exe" set "system=%SystemRoot%\Sysnative"
set "reg=%system%\reg.exe"
set "findstr=%system%\findstr.exe"
set "powershell=%system%\WindowsPowerShell\v1.0\powershell.exe"
set "ComSpec=%system%\cmd.exe"
rem Windows' own folder as the current one, too: Wine's cmd starts the command of a for /f by the
rem bare name cmd.exe, where Windows' takes ComSpec.
cd /d "%SystemRoot%\System32"
set "layout=HKLM\SYSTEM\CurrentControlSet\Control\Keyboard Layout"
set "capsremap=0000000000000000020000001D003A0000000000"
set "script=%~2"
goto :%~1

:keep
call :read "Scancode Map" 2 live
if %errorlevel% neq 0 exit /b 0
if /i "%live%"=="%capsremap%" exit /b 0
call :check live
if %errorlevel% neq 0 goto :refuse-live
call :read "capsremap kept map" 3 kept
if %errorlevel% equ 0 goto :kept-already
"%reg%" add "%layout%" /v "capsremap kept map" /t REG_BINARY /d "%live%" /f >nul
if %errorlevel% neq 0 exit /b 1
echo %script%: kept the map there as the value capsremap kept map
exit /b 0
:refuse-live
set "fault=the Scancode Map there is not a valid map: %fault%"
goto :refuse
:kept-already
if /i "%kept%"=="%live%" exit /b 0
set "fault=another map is kept already as the value capsremap kept map"
goto :refuse

:kept
call :read "capsremap kept map" 3 kept
exit /b %errorlevel%

:restore
call :read "capsremap kept map" 3 kept
call :check kept
if %errorlevel% neq 0 goto :refuse-kept
"%reg%" add "%layout%" /v "Scancode Map" /t REG_BINARY /d "%kept%" /f >nul
if %errorlevel% neq 0 exit /b 1
"%reg%" delete "%layout%" /v "capsremap kept map" /f >nul
if %errorlevel% neq 0 exit /b 1
echo %script%: put back the map kept as the value capsremap kept map
goto :written
:refuse-kept
set "fault=the map kept as the value capsremap kept map is not a valid map: %fault%"
goto :refuse

:foreign
rem The way back deletes only capsremap's own map: another one that nobody kept stays.
call :read "Scancode Map" 2 live
if %errorlevel% neq 0 exit /b 1
if /i "%live%"=="%capsremap%" exit /b 1
echo %script%: the Scancode Map there is not capsremap's, and none was kept: it stays
exit /b 0

:set
"%reg%" add "%layout%" /v "Scancode Map" /t REG_BINARY /d "%capsremap%" /f >nul
if %errorlevel% neq 0 exit /b 1
echo %script%: wrote capsremap's map
goto :written

:delete
call :read "Scancode Map" 2 live
if %errorlevel% neq 0 exit /b 0
if /i not "%live%"=="%capsremap%" exit /b 0
"%reg%" delete "%layout%" /v "Scancode Map" /f >nul
if %errorlevel% neq 0 exit /b 1
echo %script%: deleted capsremap's map
goto :written

:show
"%reg%" query "%layout%" /v "Scancode Map"
exit /b %errorlevel%

:written
rem When the kit changed the map, as a FILETIME (UTC): a detection then tells "set" from "in effect",
rem by the last start of Windows. The time is Windows PowerShell's, a number checked as such; where
rem none comes, an older note would mislead and goes.
set "now="
for /f "delims=" %%t in ('%powershell% -NoLogo -NoProfile -NonInteractive -Command "[DateTime]::UtcNow.ToFileTimeUtc()" 2^>nul') do set "now=%%t"
if not defined now goto :no-time
echo %now%| %findstr% /r /x "[0-9][0-9]*" >nul
if %errorlevel% neq 0 goto :no-time
"%reg%" add "%layout%" /v "capsremap written" /t REG_QWORD /d "%now%" /f >nul
exit /b 0
:no-time
"%reg%" delete "%layout%" /v "capsremap written" /f >nul 2>&1
echo %script%: no time from Windows PowerShell: the detections cannot tell whether a restart is pending
exit /b 0

:refuse
>&2 echo %script%: %fault%; nothing was changed
exit /b 1

:read NAME WORDS VARIABLE
rem VARIABLE: the value NAME (of WORDS words) of the Keyboard Layout key as reg query prints it: the
rem hex digits of a REG_BINARY value, else "empty", "not REG_BINARY" or "not there", which no check
rem passes; status 1 where it is not there.
rem Nothing of the value is ever expanded where cmd would parse it: only reg's hex digits are. The
rem program's path is unquoted in for /f, whose quoting Windows' and Wine's cmd read differently:
rem Windows' own folder has no space.
set "%3=not there"
"%reg%" query "%layout%" /v "%~1" >nul 2>&1
if %errorlevel% neq 0 exit /b 1
set /a "type=%2 + 1, data=%2 + 2"
for /f "tokens=%type%,%data%" %%a in ('%reg% query "%layout%" /v "%~1" 2^>nul') do (
    if not "%%a"=="" set "%3=not REG_BINARY"
    if "%%a"=="REG_BINARY" set "%3=empty"
    if "%%a"=="REG_BINARY" if not "%%b"=="" set "%3=%%b"
)
exit /b 0

:check VARIABLE
rem A Scancode Map, at most 1024 bytes: an 8-byte header of zeros, the number of mappings with its
rem terminator, the 4-byte mappings, and a terminator of zeros. What is wrong goes into fault.
call set "map=%%%1%%"
set "fault=it is not REG_BINARY"
if "%map%"=="not REG_BINARY" exit /b 1
set "fault=it is %map%"
if "%map%"=="empty" exit /b 1
if "%map%"=="not there" exit /b 1
rem Eight DWORDs a step while there are as many, then one: an offset past its end gives Wine's cmd
rem other text, so every step takes from the map and a tail of # as long as the step.
set /a dwords=0
set "tail=################################################################"
set "rest=%map%%tail%"
:check-octet
set "octet=%rest:~0,64%"
if not "%octet:#=%"=="%octet%" goto :check-dword
set /a dwords+=8
set "fault=it is longer than 1024 bytes"
if %dwords% gtr 256 exit /b 1
set "rest=%rest:~64%"
goto :check-octet
:check-dword
set "dword=%rest:~0,8%"
if "%dword%"=="########" goto :check-dwords
set "fault=it is not whole DWORDs"
if not "%dword:#=%"=="%dword%" exit /b 1
set /a dwords+=1
set "fault=it is longer than 1024 bytes"
if %dwords% gtr 256 exit /b 1
set "rest=%rest:~8%"
goto :check-dword
:check-dwords
set "fault=it is shorter than a header and a terminator"
if %dwords% lss 4 exit /b 1
set "fault=its first 8 bytes are not zero"
if not "%map:~0,16%"=="%capsremap:~0,16%" exit /b 1
set /a "count=0x%map:~22,2%%map:~20,2%%map:~18,2%%map:~16,2%, entries=dwords - 3"
set "fault=its count is %count%, not %entries%"
if %count% neq %entries% exit /b 1
set "fault=it does not end in a zero terminator"
if not "%map:~-8%"=="00000000" exit /b 1
exit /b 0
