#!/usr/bin/env python3
"""What a run of capsremap costs, against its targets. Prints a Markdown table.

  bench/bench.py [--runs N]

Needs build/native/capsremap and build/windows/capsremap.exe (the native and windows presets),
hyperfine, /usr/bin/time, a C and a C++ compiler, mingw-w64's gcc and objdump, and Wine.
"""
import argparse
import importlib.util
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(ROOT, "build", "native", "capsremap")
EXE = os.path.join(ROOT, "build", "windows", "capsremap.exe")
KEY = r"HKLM\SYSTEM\CurrentControlSet\Control\Keyboard Layout"
MAP_HEX = "0000000000000000020000001D003A0000000000"

# What capsremap prints, as the tests hold it (tests/support/texts.json): the yardsticks print the same.
_spec = importlib.util.spec_from_file_location("texts", os.path.join(ROOT, "tests", "support", "texts.py"))
texts = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(texts)


def texts_header(work):
    """A C header in `work` with the texts the yardsticks print, as string literals: its folder."""
    literals = {"LANGUAGE_PROMPT": texts.LANGUAGE_PROMPT, "EN_MENU": texts.EN_MENU, "EN_ASSIGNED": texts.EN_ASSIGNED,
                "EN_MENU_PROMPT": texts.EN_MENU_PROMPT, "EN_WAIT": texts.EN_WAIT}
    with open(os.path.join(work, "bench_texts.h"), "w", encoding="utf-8") as f:
        for name, text in literals.items():
            f.write(f"#define {name} {json.dumps(text, ensure_ascii=False)}\n")
    return work


def hyperfine(commands, runs, env, work):
    report = os.path.join(work, "hyperfine.json")
    subprocess.run(["hyperfine", "--style", "none", "--warmup", "3", "--runs", str(runs), "--export-json", report,
                    *commands], check=True, env=env, stdout=subprocess.DEVNULL)
    with open(report) as f:
        return [result["median"] for result in json.load(f)["results"]]


def paired(first, second, runs, env, stdin_path, warmup=5):
    """Runs the two commands one after the other, `runs` times, the order swapped each time so that
    neither always runs on a warmer machine; returns the median time of each and the median of the
    per-pair ratios first/second."""
    times = ([], [])
    ratios = []
    for run in range(warmup + runs):
        pair = [0.0, 0.0]
        for which in ((0, 1) if run % 2 == 0 else (1, 0)):
            with open(stdin_path, "rb") as stdin:
                start = time.perf_counter()
                subprocess.run((first, second)[which], stdin=stdin, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=env, check=True)
                pair[which] = time.perf_counter() - start
        if run >= warmup:
            times[0].append(pair[0])
            times[1].append(pair[1])
            ratios.append(pair[0] / pair[1])
    return statistics.median(times[0]), statistics.median(times[1]), statistics.median(ratios)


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

        # A whole scripted run that changes nothing, against a program that prints a line and reads one.
        quitting, yardstick = hyperfine([f"{NATIVE} < {quit_answers}", f"{trivial} < {answers}"], args.runs, env, work)
        ratio = quitting / yardstick
        rows.append(row("scripted quit (no registry change), native: median / trivial program's",
                        f"{quitting * 1e3:.2f} ms / {yardstick * 1e3:.2f} ms = {ratio:.2f}", "≤ 1.5", ratio <= 1.5))

        # The enable run against the least it can cost: the same prompts, two answers and the same
        # durable write, in a few lines of C.
        durable = os.path.join(work, "durable_write")
        subprocess.run(["cc", "-O2", "-I", texts_header(work), "-o", durable, os.path.join(ROOT, "bench", "durable_write.c")],
                       check=True)
        subprocess.run([NATIVE], input=b"2\n2\n", env=env, check=True, stdout=subprocess.DEVNULL)  # makes the hive
        key = os.path.join(work, "registry", "HKEY_LOCAL_MACHINE", *KEY.split("\\")[1:])
        # The yardstick prints what capsremap prints, byte for byte, or it measures something else.
        printed = [subprocess.run(command, input=b"2\n1\n", env=env, check=True, capture_output=True).stdout
                   for command in ([NATIVE], [durable, key])]
        if printed[0] != printed[1]:
            sys.exit(f"durable_write prints {printed[1]!r}, capsremap {printed[0]!r}")
        enable, floor, ratio = paired([NATIVE], [durable, key], args.runs, env, answers)
        rows.append(row("scripted enable, native: capsremap / C program with the same prompts and durable write, "
                        "median of paired runs", f"{enable * 1e3:.2f} ms / {floor * 1e3:.2f} ms = {ratio:.2f}", "≤ 1.2",
                        ratio <= 1.2))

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

            # Quitting from the menu, against the least such a run can cost under Windows: two answers
            # read, shell32 loaded from System32 and IsUserAnAdmin asked, in a few lines of C.
            rights = os.path.join(work, "rights_check.exe")
            subprocess.run(["x86_64-w64-mingw32-gcc-posix", "-O2", "-s", "-I", texts_header(work), "-o", rights,
                            os.path.join(ROOT, "bench", "rights_check.c")], check=True)
            quit_run, rights_run, quit_ratio = paired(["wine", EXE], ["wine", rights], max(20, args.runs // 2),
                                                      wine_env, quit_answers)
        finally:
            subprocess.run([prefix_script, "stop", prefix], check=True)
        ratio = exe_run / reg_run
        rows.append(row("scripted enable under Wine: capsremap.exe / wine reg add",
                        f"{exe_run * 1e3:.0f} ms / {reg_run * 1e3:.0f} ms = {ratio:.2f}", "≤ 1.1", ratio <= 1.1))

    rows.append(row("scripted quit under Wine: capsremap.exe / C program that reads two answers and asks "
                    "IsUserAnAdmin, median of paired runs",
                    f"{quit_run * 1e3:.0f} ms / {rights_run * 1e3:.0f} ms = {quit_ratio:.2f}", "≤ 1.2", quit_ratio <= 1.2))

    print("| measurement | value | target | |")
    print("|---|---|---|---|")
    print("\n".join(rows))


if __name__ == "__main__":
    main()
