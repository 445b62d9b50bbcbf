# detect-undo.ps1: the detection of the Intune Remediation that takes capsremap's map away
# (remediate-undo.ps1 is its remediation). Changes nothing.
# Exit 1, and the remediation runs, while capsremap's map is there; exit 0, "compliant", once it is
# not. Either way one line says what is there, and whether a restart is still needed for the last
# change of the kit to take effect.
$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 3.0
trap { Write-Output "detect-undo.ps1 failed: $($_.Exception.Message)"; exit 1 }

$capsremap = '00-00-00-00-00-00-00-00-02-00-00-00-1D-00-3A-00-00-00-00-00'
$base = [Microsoft.Win32.RegistryKey]::OpenBaseKey('LocalMachine', 'Registry64')
$key = $base.OpenSubKey('SYSTEM\CurrentControlSet\Control\Keyboard Layout')
if ($null -eq $key) { Write-Output "no Keyboard Layout key: capsremap's map is not there"; exit 0 }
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
    Write-Output "capsremap's map is there"
    exit 1
}
Write-Output "capsremap's map is not there; $(Restart)"
exit 0
