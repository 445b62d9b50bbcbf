# inventory.ps1: what each PC's scan code map is before a roll-out, as an Intune Remediation's
# detection script (its output shows in the report) or through Invoke-Command. Changes nothing.
# One line: the PC's name, a tab, and "none", "capsremap" (these 20 bytes already, and whether a
# restart is still needed) or "other:" with the map's length, its number of mappings, its SHA-256
# and its first 256 bytes in hex, and whether the kit keeps a map already. Exit 1 for "other",
# whose mappings enabling would replace, so that a Remediations report lists those PCs as "with
# issues"; exit 0 otherwise. At most 2,048 characters, as a Remediation's output is cut there.
$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 3.0
trap { Write-Output "$env:COMPUTERNAME`tinventory.ps1 failed: $($_.Exception.Message)"; exit 1 }

$capsremap = '00-00-00-00-00-00-00-00-02-00-00-00-1D-00-3A-00-00-00-00-00'
$base = [Microsoft.Win32.RegistryKey]::OpenBaseKey('LocalMachine', 'Registry64')
$key = $base.OpenSubKey('SYSTEM\CurrentControlSet\Control\Keyboard Layout')
$names = if ($null -eq $key) { @() } else { $key.GetValueNames() }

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

if ($names -notcontains 'Scancode Map') { $state = 'none'; $status = 0 }
elseif ($key.GetValueKind('Scancode Map') -ne 'Binary') {
    $state = "other: a value of type $($key.GetValueKind('Scancode Map')), not REG_BINARY"
    $status = 1
}
else {
    $map = [byte[]]$key.GetValue('Scancode Map')
    if ([BitConverter]::ToString($map) -eq $capsremap) { $state = "capsremap ($(Restart))"; $status = 0 }
    else {
        $mappings = if ($map.Length -ge 12) { [BitConverter]::ToUInt32($map, 8) - 1 } else { 0 }
        $sha256 = [BitConverter]::ToString([Security.Cryptography.SHA256]::Create().ComputeHash($map)).Replace('-', '')
        $shown = [BitConverter]::ToString($map, 0, [Math]::Min($map.Length, 256)).Replace('-', '')
        $more = if ($map.Length -gt 256) { " and $($map.Length - 256) bytes more" } else { '' }
        $kept = if ($names -contains 'capsremap kept map') { '; a map is kept already' } else { '' }
        $state = "other: $($map.Length) bytes, $mappings mappings, SHA-256 $sha256, $shown$more$kept"
        $status = 1
    }
}
Write-Output "$env:COMPUTERNAME`t$state"
exit $status
