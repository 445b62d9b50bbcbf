# detect.ps1: the detection of the Intune Remediation that makes Caps Lock act as left Ctrl
# (remediate.ps1 is its remediation). Changes nothing.
# Exit 0, "compliant", where the Scancode Map is capsremap's; exit 1 otherwise, and the
# remediation runs. Either way one line says what is there, and whether a restart is still needed
# for it to take effect (the kit's note of when it changed the map, against the last start).
$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 3.0
trap { Write-Output "detect.ps1 failed: $($_.Exception.Message)"; exit 1 }

$capsremap = '00-00-00-00-00-00-00-00-02-00-00-00-1D-00-3A-00-00-00-00-00'
# The 64-bit view, from a 32-bit PowerShell as well (HKLM\SYSTEM is not redirected anyway).
$base = [Microsoft.Win32.RegistryKey]::OpenBaseKey('LocalMachine', 'Registry64')
$key = $base.OpenSubKey('SYSTEM\CurrentControlSet\Control\Keyboard Layout')
if ($null -eq $key) { Write-Output 'no Keyboard Layout key: not set'; exit 1 }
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
    Write-Output "capsremap's map is set; $(Restart)"
    exit 0
}
if ($names -notcontains 'Scancode Map') { Write-Output 'no map: not set' }
else { Write-Output "another map is there: not set" }
exit 1
