#!/usr/bin/env python3
"""What a run of capsremap costs, against its targets. Prints a Markdown table.

  bench/bench.py [--runs N]

Needs build/native/capsremap and build/windows/capsremap.exe (the native and windows presets),
hyperfine, /usr/bin/time, a C++ compiler, x86_64-w64-mingw32-objdump and Wine.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(ROOT, "build", "native", "capsremap")
EXE = os.path.join(ROOT, "build", "windows", "capsremap.exe")
KEY = r"HKLM\SYSTEM\CurrentControlSet\Control\Keyboard Layout"
MAP_HEX = "0000000000000000020000001D003A0000000000"


def hyperfine(commands, runs, env, work):
    report = os.path.join(work, "hyperfine.json")
    subprocess.run(["hyperfine", "--style", "none", "--warmup", "3", "--runs", str(runs), "--export-json", report,
                    *commands], check=True, env=env, stdout=subprocess.DEVNULL)
    with open(report) as f:
        return [result["median"] for result in json.load(f)["results"]]


def row(what, value, target, met):
    return f"| {what} | {value} | {target} | {'met' if met else 'MISSED'} |"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=100)
    args = parser.parse_args()
    for path in (NATIVE, EXE):
        if not os.path.exists(path):
            sys.exit(f"{path} is missing: build the native and windows presets first")

    rows = []
    with tempfile.TemporaryDirectory(prefix="capsremap-bench-") as work:
        answers = os.path.join(work, "answers")
        with open(answers, "w") as f:
            f.write("2\n1\n")  # English, enable
        quit_answers = os.path.join(work, "quit")
        with open(quit_answers, "w") as f:
            f.write("2\nq\n")
        trivial = os.path.join(work, "trivial")
        subprocess.run(["c++", "-O2", "-o", trivial, os.path.join(ROOT, "bench", "trivial.cpp")], check=True)
        env = dict(os.environ, CAPSREMAP_REGISTRY_DIR=os.path.join(work, "registry"))

        # A whole scripted run, against the yardstick started the same way. The quit run shows the
        # program's own cost; the enable run adds the write of the value and its flush to disk.
        capsremap, quitting, yardstick = hyperfine(
            [f"{NATIVE} < {answers}", f"{NATIVE} < {quit_answers}", f"{trivial} < {answers}"], args.runs, env, work)
        for what, median in (("scripted enable", capsremap), ("scripted quit (no registry change)", quitting)):
            ratio = median / yardstick
            rows.append(row(f"{what}, native: median / trivial program's",
                            f"{median * 1e3:.2f} ms / {yardstick * 1e3:.2f} ms = {ratio:.2f}", "≤ 1.5", ratio <= 1.5))

        with open(answers) as stdin:
            timed = subprocess.run(["/usr/bin/time", "-f", "%M", NATIVE], stdin=stdin, env=env, check=True,
                                   capture_output=True, text=True)
        peak_kib = int(timed.stderr.strip().splitlines()[-1])
        rows.append(row("peak resident memory of that run", f"{peak_kib / 1024:.2f} MiB", "< 4 MiB",
                        peak_kib < 4 * 1024))

        size = os.path.getsize(EXE)
        headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", EXE], check=True, capture_output=True,
                                 text=True).stdout
        dlls = ", ".join(re.findall(r"DLL Name: (\S+)", headers))
        rows.append(row(f"capsremap.exe size (imports {dlls})", f"{size / 1024:.0f} KiB", "< 512 KiB",
                        size < 512 * 1024))

        # Under Wine: capsremap.exe enabling, against reg.exe writing the same value.
        prefix = os.path.join(work, "wineprefix")
        prefix_script = os.path.join(ROOT, "tests", "wine", "prefix.sh")
        subprocess.run([prefix_script, "start", prefix], check=True, stdout=subprocess.DEVNULL)
        try:
            wine_env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
            subprocess.run(["wine", "reg", "add", KEY, "/f"], env=wine_env, check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            exe_run, reg_run = hyperfine(
                [f"wine {EXE} < {answers}",
                 f'wine reg add "{KEY}" /v "Scancode Map" /t REG_BINARY /d {MAP_HEX} /f < /dev/null'],
                max(10, args.runs // 5), wine_env, work)
        finally:
            subprocess.run([prefix_script, "stop", prefix], check=True)
        ratio = exe_run / reg_run
        rows.append(row("scripted enable under Wine: capsremap.exe / wine reg add",
                        f"{exe_run * 1e3:.0f} ms / {reg_run * 1e3:.0f} ms = {ratio:.2f}", "≤ 1.1", ratio <= 1.1))

    print("| measurement | value | target | |")
    print("|---|---|---|---|")
    print("\n".join(rows))


if __name__ == "__main__":
    main()
