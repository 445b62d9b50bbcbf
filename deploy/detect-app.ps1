# detect-app.ps1: the custom detection script of the Intune Win32 app whose install command is
# enable.cmd and whose uninstall command is disable.cmd. Changes nothing.
# Intune takes the app as installed where a detection script exits 0 and writes to its output:
# here where capsremap's map is there, with whether a restart is still needed for it to take effect.
# Exit 1, and no output, where it is not.
$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 3.0
trap { [Console]::Error.WriteLine("detect-app.ps1 failed: $($_.Exception.Message)"); exit 1 }

$capsremap = '00-00-00-00-00-00-00-00-02-00-00-00-1D-00-3A-00-00-00-00-00'
$base = [Microsoft.Win32.RegistryKey]::OpenBaseKey('LocalMachine', 'Registry64')
$key = $base.OpenSubKey('SYSTEM\CurrentControlSet\Control\Keyboard Layout')
if ($null -eq $key) { exit 1 }
$names = $key.GetValueNames()

function Restart {
    # When the kit last changed the map, against the last start of Windows.
    if ($names -notcontains 'capsremap written' -or $key.GetValueKind('capsremap written') -ne 'QWord') {
        return 'no note of when it was written'
    }
    $written = [DateTime]::FromFileTimeUtc([long]$key.GetValue('capsremap written'))
    $booted = (Get-CimInstance -ClassName Win32_OperatingSystem).LastBootUpTime.ToUniversalTime()
    if ($written -gt $booted) { return "restart pending: written $($written.ToString('u')), Windows started $($booted.ToString('u'))" }
    return "in effect since the start at $($booted.ToString('u'))"
}

if ($names -contains 'Scancode Map' -and $key.GetValueKind('Scancode Map') -eq 'Binary' -and
        [BitConverter]::ToString([byte[]]$key.GetValue('Scancode Map')) -eq $capsremap) {
    Write-Output "Caps Lock is left Ctrl; $(Restart)"
    exit 0
}
exit 1
