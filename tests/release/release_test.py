#!/usr/bin/env python3
"""Checks on the capsremap.exe that ships, the windows preset's build.

Runs on: windows

mingw-w64's objdump reads the exe; cpack makes the zip.

Exe: ASLR (DYNAMIC_BASE, HIGH_ENTROPY_VA), DEP (NX_COMPAT), no link timestamp; imports exactly
the known list, from KnownDLLs only, with no export that Windows forwards outside them (shell32
and bcrypt are looked up at run time); stack protection linked in; the manifest and the version
resource; under 512 KiB. ImportCheck: that check itself, on made-up import tables. Package: cpack
gives capsremap-VERSION-win64.zip with the exe and the docs. Reproducible: a build from clean, from
a copy of the sources in another folder (another path length, and a space), with tests off as a
release builds it, gives the same bytes as this build.

  release_test.py --programs BUILD/tests/programs.json
"""
import json
import os
import re
import struct
import subprocess
import tempfile
import zipfile

from support import docs, kit, runner, source

OBJDUMP = "x86_64-w64-mingw32-objdump"
WINDOWS_10_AND_11 = b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

# Windows loads a KnownDLL from System32 whatever lies beside the exe (HKLM\SYSTEM\
# CurrentControlSet\Control\Session Manager\KnownDLLs; ntdll is always loaded first).
KNOWN_DLLS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "ole32.dll", "shell32.dll"}
# Exports of those DLLs that Windows forwards to a DLL that is not a KnownDLL: the loader resolves
# the forwarder before the program runs and looks for that DLL in the exe's folder first, so a
# file planted there would run inside capsremap.exe. Wine implements these in place and hides it.
FORWARDED_OUTSIDE = {
    ("advapi32.dll", "SystemFunction036"): "cryptbase.dll",  # RtlGenRandom
    ("advapi32.dll", "SystemFunction040"): "cryptbase.dll",  # RtlEncryptMemory
    ("advapi32.dll", "SystemFunction041"): "cryptbase.dll",  # RtlDecryptMemory
}
# Every function capsremap.exe imports. Each is implemented by its DLL, or forwarded to ntdll or,
# through an API set, to kernelbase, which the loader finds without searching any folder. A new
# import fails the release test until it is added here with its reason.
IMPORTS = {
    # The registry operations.
    "advapi32.dll": {"RegCloseKey", "RegConnectRegistryW", "RegDeleteValueW", "RegOpenKeyExW", "RegSetValueExW"},
    "kernel32.dll": {
        # The console, the error texts, and DLLs loaded from System32 (shell32, bcrypt; and, through
        # SetDefaultDllDirectories at start, every DLL loaded later by name).
        "FormatMessageW", "SetDefaultDllDirectories", "FreeLibrary", "GetConsoleMode", "GetConsoleProcessList", "GetLastError",
        "GetProcAddress", "GetStdHandle", "LoadLibraryExW", "LocalFree", "MultiByteToWideChar", "ReadConsoleW",
        "ReadFile", "SetConsoleMode", "WideCharToMultiByte", "WriteConsoleW", "WriteFile",
        # The console's input mode given back when Ctrl+C ends a read (forwarded to ntdll).
        "SetConsoleCtrlHandler", "AcquireSRWLockExclusive", "ReleaseSRWLockExclusive",
        # mingw-w64's start-up code, threads and exception unwinding (winpthreads, libgcc).
        "AddVectoredExceptionHandler", "CloseHandle", "CreateEventA", "CreateSemaphoreA", "DeleteCriticalSection",
        "DuplicateHandle", "EnterCriticalSection", "GetCurrentProcess", "GetCurrentProcessId", "GetCurrentThread",
        "GetCurrentThreadId", "GetHandleInformation", "GetProcessAffinityMask", "GetStartupInfoA",
        "GetSystemTimeAsFileTime", "GetThreadContext", "GetThreadPriority", "GetTickCount64",
        "InitializeCriticalSection", "IsDBCSLeadByteEx", "IsDebuggerPresent", "LeaveCriticalSection",
        "OpenProcess", "OutputDebugStringA", "RaiseException", "ReleaseSemaphore",
        "RemoveVectoredExceptionHandler", "ResetEvent", "ResumeThread", "RtlCaptureContext",
        "RtlLookupFunctionEntry", "RtlUnwindEx", "RtlVirtualUnwind", "SetEvent", "SetLastError",
        "SetProcessAffinityMask", "SetThreadContext", "SetThreadPriority", "SetUnhandledExceptionFilter", "Sleep",
        "SuspendThread", "TlsAlloc", "TlsGetValue", "TlsSetValue", "TryEnterCriticalSection", "VirtualProtect",
        "VirtualQuery", "WaitForMultipleObjects", "WaitForSingleObject", "__C_specific_handler",
        # mingw-w64's rand_s, linked in with libstdc++'s std::random_device and never called here:
        # it loads advapi32.dll, a KnownDLL, by name.
        "GetModuleHandleW", "LoadLibraryW",
    },
    # The C runtime that mingw-w64 links against.
    "msvcrt.dll": {
        "___lc_codepage_func", "___mb_cur_max_func", "__getmainargs", "__initenv", "__iob_func", "__set_app_type",
        "__setusermatherr", "_acmdln", "_amsg_exit", "_beginthreadex", "_cexit", "_close", "_commode",
        "_endthreadex", "_errno", "_fmode", "_initterm", "_onexit", "_read", "_setjmp", "_strdup", "_ultoa", "abort",
        "calloc", "exit", "fprintf", "fputc", "fputs", "free", "fwrite", "localeconv", "longjmp", "malloc", "memchr",
        "memcmp", "memcpy", "memmove", "memset", "printf", "realloc", "signal", "strcmp", "strerror", "strlen",
        "strncmp", "vfprintf", "wcslen",
    },
}


def pe_checksum(data, field):
    """The PE image checksum: 16-bit words summed with end-around carry, the CheckSum field at
    `field` counted as 0, then the file's length added."""
    total = 0
    padded = data[:field] + b"\0\0\0\0" + data[field + 4:] + b"\0" * (len(data) % 2)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def imports_of(headers):
    """The import table in `objdump -p` output: {dll: {function, ...}}, DLL names in lower case."""
    imports, dll = {}, None
    for line in headers.splitlines():
        if match := re.match(r"\tDLL Name: (\S+)", line):
            dll = match.group(1).lower()
            imports[dll] = set()
        elif dll and (match := re.match(r"\t[0-9a-f]+\t\s*\d+\s+(\S+)", line)):
            imports[dll].add(match.group(1))
    return imports


def import_faults(imports):
    """What is wrong with an import table, one line a fault; empty when it is the known list."""
    faults = []
    for dll, functions in sorted(imports.items()):
        if dll not in KNOWN_DLLS:
            faults.append(f"{dll} is not a KnownDLL")
        for function in sorted(functions):
            if (dll, function) in FORWARDED_OUTSIDE:
                faults.append(f"{dll}!{function} is forwarded to {FORWARDED_OUTSIDE[dll, function]}, "
                              "which is not a KnownDLL")
            if function not in IMPORTS.get(dll, ()):
                faults.append(f"{dll}!{function} is not in the list")
    for dll, functions in sorted(IMPORTS.items()):
        for function in sorted(functions - imports.get(dll, set())):
            faults.append(f"{dll}!{function} is in the list but not imported")
    return faults


def utf16(text):
    return text.encode("utf-16-le")


class Exe(runner.Case):
    def setUp(self):
        self.exe = self.context.capsremap
        with open(self.exe, "rb") as f:
            self.data = f.read()
        self.headers = subprocess.run([OBJDUMP, "-p", self.exe], check=True, capture_output=True, text=True).stdout

    def test_aslr_and_dep_are_on(self):
        flags = self.headers.split("DllCharacteristics", 1)[1].split("SizeOfStackReserve", 1)[0]
        for flag in ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT"):
            self.assertIn(flag, flags)

    def test_pe_checksum_is_the_files(self):
        # Signing fills the CheckSum field in; a build that left it 0 would not come back byte for
        # byte when the signature is taken off.
        header = struct.unpack_from("<I", self.data, 0x3C)[0] + 0x58
        stored = struct.unpack_from("<I", self.data, header)[0]
        self.assertEqual(stored, pe_checksum(self.data, header))

    def test_no_link_timestamp(self):
        self.assertRegex(self.headers, r"Time/Date\s+Thu Jan  1 00:00:00 1970")

    def test_imports_are_the_known_list(self):
        imports = imports_of(self.headers)
        self.assertTrue(imports, "no import table found")
        self.assertEqual(import_faults(imports), [])

    def test_run_time_lookups_are_there(self):
        # shell32 (IsUserAnAdmin) and bcrypt (the stack guard) are loaded from System32 when needed.
        for dll, function in (("shell32.dll", b"IsUserAnAdmin"), ("bcrypt.dll", b"BCryptGenRandom")):
            self.assertIn(utf16(dll), self.data)
            self.assertIn(function, self.data)

    def test_stack_protection_is_linked_in(self):
        # The exe's own guard and handler (stack-guard-win32.cpp; stack_guard_test.py runs them),
        # not libssp's, which fills the guard through the CryptoAPI and loads three crypto DLLs.
        self.assertIn(b"stack smashing detected", self.data)
        self.assertFalse(b"CryptAcquireContext" in self.data, "libssp's CryptoAPI start-up is linked in")
        # ...and every source of the exe compiled with the stack protector.
        with open(os.path.join(self.context.build, "compile_commands.json")) as f:
            commands = {entry["file"]: entry["command"] for entry in json.load(f)}
        src = os.path.join(os.path.abspath(self.context.source), "src") + os.sep
        sources = [name for name in commands if name.startswith(src)]
        self.assertTrue(sources, "no source of the exe in compile_commands.json")
        for name in sources:
            self.assertIn("-fstack-protector-strong", commands[name], name)

    def test_a_smashed_stack_fast_fails_as_a_stack_cookie_failure(self):
        # No exit status shows the fast-fail code (Windows reports 0xC0000409 whatever ecx holds),
        # but Windows Error Reporting files the crash by it: FAST_FAIL_STACK_COOKIE_CHECK_FAILURE, 2.
        listing = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", self.exe],
                                 capture_output=True, text=True, check=True).stdout.splitlines()
        before = [listing[i - 1].split("\t")[-1].strip() for i, line in enumerate(listing)
                  if line.rstrip().endswith("int    $0x29")]
        self.assertEqual(before, ["mov    $0x2,%ecx"], "the instruction before each int 0x29 (__fastfail)")

    def test_manifest(self):
        for text in (b'level="asInvoker"', b'uiAccess="false"', WINDOWS_10_AND_11, b">UTF-8</activeCodePage>",
                     f'version="{self.context.version}.0"'.encode()):
            self.assertIn(text, self.data)

    def test_version_resource(self):
        for key, value in (("ProductName", "capsremap"), ("FileVersion", self.context.version),
                           ("OriginalFilename", "capsremap.exe"), ("FileDescription", "Caps Lock")):
            self.assertRegex(self.data, re.escape(utf16(key)) + b"(\0\0)+" + re.escape(utf16(value)))

    def test_small(self):
        self.assertLess(len(self.data), 512 * 1024)


class ImportCheck(runner.Case):
    """The check itself, on import tables made up for it."""

    def test_it_names_every_fault(self):
        imports = {dll: set(functions) for dll, functions in IMPORTS.items()}
        self.assertEqual(import_faults(imports), [])
        imports["advapi32.dll"].add("SystemFunction036")
        imports["kernel32.dll"].discard("ReadFile")
        imports["cryptbase.dll"] = {"SystemFunction036"}
        faults = import_faults(imports)
        for fault in ("advapi32.dll!SystemFunction036 is forwarded to cryptbase.dll, which is not a KnownDLL",
                      "cryptbase.dll is not a KnownDLL",
                      "advapi32.dll!SystemFunction036 is not in the list",
                      "kernel32.dll!ReadFile is in the list but not imported"):
            self.assertIn(fault, faults)


class Package(runner.Case):
    def test_cpack_makes_the_zip(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run(["cpack", "--config", os.path.join(self.context.build, "CPackConfig.cmake"), "-B", out],
                           check=True, capture_output=True)
            path = os.path.join(out, f"capsremap-{self.context.version}-win64.zip")
            with zipfile.ZipFile(path) as archive:
                # cpack adds an entry for the folder docs/ as well.
                self.assertEqual(sorted(n for n in archive.namelist() if not n.endswith("/")), [
                    "CONTRIBUTING.md", "LICENSE", "README.ja.md", "README.md", "SECURITY.md", "capsremap.exe",
                    "docs/deploy.md", "docs/releasing.md", "docs/verify.md"])
                self.assertEqual(docs.broken_links_in_zip(archive), [], "links that lead nowhere in the unpacked zip")
                with open(self.context.capsremap, "rb") as exe:
                    self.assertEqual(archive.read("capsremap.exe"), exe.read())


    def test_the_release_zip_ships_the_build_unsigned_byte_for_byte(self):
        # The release_zip fixture's zip, made with scripts/release.py and no key: the exe the
        # scenarios run as a release's is this build's.
        with open(os.path.join(self.context["release_zip"], "capsremap.exe"), "rb") as unpacked, \
                open(self.context.capsremap, "rb") as built:
            exe = built.read()
            self.assertTrue(unpacked.read() == exe, "the unsigned release zip's exe is not the build's")
        # Its fleet kit: the sources' files, each with Windows' line ends, beside the same exe.
        unpacked_kit = os.path.join(self.context["release_zip"], "deploy")
        self.assertEqual(sorted(os.listdir(unpacked_kit)), sorted([*kit.FILES, "capsremap.exe"]))
        for name in kit.FILES:
            with self.subTest(name), open(os.path.join(unpacked_kit, name), "rb") as shipped, \
                    open(os.path.join(kit.FOLDER, name), "rb") as ours:
                data = shipped.read()
                self.assertEqual(kit.line_faults(data), [])
                self.assertEqual(data, ours.read())
        with open(os.path.join(unpacked_kit, "capsremap.exe"), "rb") as shipped:
            self.assertTrue(shipped.read() == exe, "the kit's exe is not the build's")


class Reproducible(runner.Case):
    def test_a_clean_build_elsewhere_is_this_build(self):
        with tempfile.TemporaryDirectory() as work:
            copy = source.copy(os.path.join(work, "second copy", "capsremap"), root=self.context.source)
            rebuilt = source.build_exe(copy)
            with open(rebuilt, "rb") as one, open(self.context.capsremap, "rb") as other:
                self.assertTrue(one.read() == other.read(), f"{rebuilt} differs from {self.context.capsremap}")


if __name__ == "__main__":
    runner.main()
