#!/usr/bin/env python3
"""The MSVC developer environment of a Windows runner's Visual Studio, for a workflow's later
steps: the variables that vcvarsall.bat sets or changes, written to $GITHUB_ENV as NAME=VALUE
lines, and VCPKG_ROOT set to the runner's own vcpkg. The compiler builds x64 programs; on an Arm
runner it is Arm64's own (vcvarsall's arm64_amd64), and the x64 programs it builds run there
through emulation, as capsremap.exe does on a Windows on Arm PC.

  msvc_env.py      (on the runner: RUNNER_ARCH, GITHUB_ENV and VCPKG_INSTALLATION_ROOT are its)

Exit status 0, or 1 with a line that says which step failed.
"""
import os
import subprocess
import sys

VC_TOOLS = "Microsoft.VisualStudio.Component.VC.Tools.x86.x64"


def vcvars_arch(runner_arch):
    """vcvarsall's argument for x64 programs on a runner of this RUNNER_ARCH."""
    return "arm64_amd64" if runner_arch == "ARM64" else "amd64"


def changed(set_output, environ):
    """{NAME: VALUE} of what cmd's `set` printed (NAME=VALUE lines, CRLF or LF) that `environ`
    lacks or holds otherwise. Windows' names are the same whatever their case: Path and PATH."""
    had = {name.upper(): value for name, value in environ.items()}
    found = {}
    for line in set_output.splitlines():
        name, sep, value = line.partition("=")
        if sep and name and had.get(name.upper()) != value:
            found[name] = value
    return found


def env_lines(variables):
    """The $GITHUB_ENV lines that set `variables`; a value with a line break would end its line."""
    for name, value in variables.items():
        if "\n" in value or "\r" in value:
            raise ValueError(f"{name} holds a line break")
    return "".join(f"{name}={value}\n" for name, value in variables.items())


def main():
    vswhere = os.path.join(os.environ["ProgramFiles(x86)"], "Microsoft Visual Studio", "Installer", "vswhere.exe")
    found = subprocess.run([vswhere, "-latest", "-products", "*", "-requires", VC_TOOLS, "-property",
                            "installationPath"], capture_output=True, text=True)
    studio = found.stdout.strip()
    if found.returncode != 0 or not studio:
        print(f"vswhere found no Visual Studio with {VC_TOOLS} (status {found.returncode})", file=sys.stderr)
        return 1
    arch = vcvars_arch(os.environ.get("RUNNER_ARCH", ""))
    vcvarsall = os.path.join(studio, "VC", "Auxiliary", "Build", "vcvarsall.bat")
    # cmd /s /c takes the rest of its line as it is, once its outer quotes are gone.
    ran = subprocess.run(f'cmd /s /c ""{vcvarsall}" {arch} >nul && set"', capture_output=True, text=True)
    if ran.returncode != 0:
        print(f"{vcvarsall} {arch} failed with {ran.returncode}: {ran.stderr.strip()}", file=sys.stderr)
        return 1
    variables = changed(ran.stdout, os.environ)
    variables["VCPKG_ROOT"] = os.environ["VCPKG_INSTALLATION_ROOT"]
    with open(os.environ["GITHUB_ENV"], "a", encoding="utf-8") as f:
        f.write(env_lines(variables))
    print(f"MSVC for x64 from {studio}, host {os.environ.get('RUNNER_ARCH')} ({arch}): {len(variables)} variables")
    return 0


if __name__ == "__main__":
    sys.exit(main())
