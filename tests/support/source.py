"""The project's sources: where they are, their version, a module of scripts/, and a copy of them
to build elsewhere."""
import importlib.util
import os
import shutil
import subprocess
import sys

from support import processes

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPTS = os.path.join(ROOT, "scripts")


def script(name):
    """The module scripts/NAME.py, loaded from its file (scripts/ is no package)."""
    module_spec = importlib.util.spec_from_file_location(name, os.path.join(SCRIPTS, f"{name}.py"))
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def project_version(root=ROOT):
    """The version of the sources at `root`, as their own scripts/release.py reads it: the one way
    the release reads it."""
    return subprocess.run([sys.executable, os.path.join(root, "scripts", "release.py"), "--version"], check=True,
                          capture_output=True, text=True).stdout.strip()


def files(root=ROOT):
    """The files git tracks or would track in `root`, as they are now (committed or not)."""
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            check=True, capture_output=True).stdout.decode("utf-8")
    return sorted(name for name in listed.split("\0") if name and os.path.isfile(os.path.join(root, name)))


def copy(destination, root=ROOT):
    """A copy of the sources as they are now in `destination`: what a clone of them would hold."""
    for name in files(root):
        target = os.path.join(destination, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(root, name), target)
    return destination


def build_exe(source):
    """capsremap.exe built from clean in `source` as a release builds it (the windows preset, tests
    off); its path."""
    for step in (["cmake", "--preset", "windows", "-DCAPSREMAP_TESTS=OFF"],
                 ["cmake", "--build", "--preset", "windows", "--target", "capsremap"]):
        processes.checked(step, cwd=source)
    return os.path.join(source, "build", "windows", "capsremap.exe")
