# remediate-undo.ps1: the remediation of the Intune Remediation that takes capsremap's map away
# (detect-undo.ps1 is its detection). Puts back the map kept before it, byte for byte, where one is
# kept and it is a valid Scancode Map; else deletes capsremap's map. Another map that nobody kept
# stays. Exit 0 done; exit 1, nothing changed, with what is wrong, where the kept map is no map.
$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 3.0
trap { Write-Output "remediate-undo.ps1 failed: $($_.Exception.Message)"; exit 1 }

$capsremap = '00-00-00-00-00-00-00-00-02-00-00-00-1D-00-3A-00-00-00-00-00'
$base = [Microsoft.Win32.RegistryKey]::OpenBaseKey('LocalMachine', 'Registry64')
$key = $base.OpenSubKey('SYSTEM\CurrentControlSet\Control\Keyboard Layout', $true)
if ($null -eq $key) { Write-Output 'no Keyboard Layout key: nothing to take away'; exit 0 }
$names = $key.GetValueNames()

function Fault([string]$name) {
    # What keeps the value NAME from being a Scancode Map: REG_BINARY, whole DWORDs, at most 1024
    # bytes, an 8-byte header of zeros, a count of its mappings and the terminator, a zero terminator.
    if ($key.GetValueKind($name) -ne 'Binary') { return "it is $($key.GetValueKind($name)), not REG_BINARY" }
    $map = [byte[]]$key.GetValue($name)
    if ($map.Length -eq 0) { return 'it is empty' }
    if ($map.Length % 4 -ne 0) { return 'it is not whole DWORDs' }
    if ($map.Length -gt 1024) { return 'it is longer than 1024 bytes' }
    if ($map.Length -lt 16) { return 'it is shorter than a header and a terminator' }
    if ([BitConverter]::ToUInt64($map, 0) -ne 0) { return 'its first 8 bytes are not zero' }
    $count = [BitConverter]::ToUInt32($map, 8)
    if ($count -ne $map.Length / 4 - 3) { return "its count is $count, not $($map.Length / 4 - 3)" }
    if ([BitConverter]::ToUInt32($map, $map.Length - 4) -ne 0) { return 'it does not end in a zero terminator' }
    return $null
}

if ($names -contains 'capsremap kept map') {
    $fault = Fault 'capsremap kept map'
    if ($fault) { Write-Output "the map kept as the value capsremap kept map is not a valid map: $fault; nothing was changed"; exit 1 }
    $key.SetValue('Scancode Map', [byte[]]$key.GetValue('capsremap kept map'), 'Binary')
    $key.DeleteValue('capsremap kept map')
    Write-Output 'put back the map kept as the value capsremap kept map'
}
elseif ($names -contains 'Scancode Map' -and $key.GetValueKind('Scancode Map') -eq 'Binary' -and
        [BitConverter]::ToString([byte[]]$key.GetValue('Scancode Map')) -eq $capsremap) {
    $key.DeleteValue('Scancode Map')
    Write-Output "deleted capsremap's map"
}
else {
    Write-Output "capsremap's map is not there, and none was kept: nothing to take away"
    exit 0
}
$key.SetValue('capsremap written', [DateTime]::UtcNow.ToFileTimeUtc(), 'QWord')
exit 0
