# remediate.ps1: the remediation of the Intune Remediation that makes Caps Lock act as left Ctrl
# (detect.ps1 is its detection). Writes capsremap's map; another map that is there first is kept
# once, as the value "capsremap kept map" beside it, for remediate-undo.ps1 to put back.
# Exit 0 done; exit 1, nothing changed, with what is wrong, where the map there could not be put
# back as it is (another type, no valid map) or another map is kept already.
$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 3.0
trap { Write-Output "remediate.ps1 failed: $($_.Exception.Message)"; exit 1 }

$capsremap = [byte[]](0x00,0x00,0x00,0x00, 0x00,0x00,0x00,0x00, 0x02,0x00,0x00,0x00, 0x1D,0x00,0x3A,0x00, 0x00,0x00,0x00,0x00)
$base = [Microsoft.Win32.RegistryKey]::OpenBaseKey('LocalMachine', 'Registry64')
$key = $base.OpenSubKey('SYSTEM\CurrentControlSet\Control\Keyboard Layout', $true)
if ($null -eq $key) { Write-Output 'no Keyboard Layout key; nothing was changed'; exit 1 }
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

if ($names -contains 'Scancode Map') {
    $have = $key.GetValue('Scancode Map')
    $mine = $key.GetValueKind('Scancode Map') -eq 'Binary' -and
            [BitConverter]::ToString([byte[]]$have) -eq [BitConverter]::ToString($capsremap)
    if (-not $mine) {
        $fault = Fault 'Scancode Map'
        if ($fault) { Write-Output "the Scancode Map there is not a valid map: $fault; nothing was changed"; exit 1 }
        if ($names -notcontains 'capsremap kept map') {
            $key.SetValue('capsremap kept map', [byte[]]$have, 'Binary')
            Write-Output 'kept the map there as the value capsremap kept map'
        }
        elseif ($key.GetValueKind('capsremap kept map') -ne 'Binary' -or
                [BitConverter]::ToString([byte[]]$key.GetValue('capsremap kept map')) -ne [BitConverter]::ToString([byte[]]$have)) {
            Write-Output 'another map is kept already as the value capsremap kept map; nothing was changed'
            exit 1
        }
    }
}
$key.SetValue('Scancode Map', $capsremap, 'Binary')
$key.SetValue('capsremap written', [DateTime]::UtcNow.ToFileTimeUtc(), 'QWord')
Write-Output "wrote capsremap's map: Caps Lock is left Ctrl once Windows restarts"
exit 0
