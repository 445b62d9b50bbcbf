#!/usr/bin/env python3
"""Every byte sequence written in the README is the value capsremap writes.

The README gives the 20 bytes in each engine's notation: spaced hex, reg.exe's run of hex
digits, BitConverter's dashes, Ansible's hex: list and a PowerShell byte array. Each is read
back and compared with the scancode_map array of the program's source.

  readme_test.py --source SOURCE_DIR
"""
import argparse
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unittest_run  # noqa: E402

SOURCE = None
PAIR = "[0-9A-Fa-f]{2}"
# Eight or more bytes in a row, in each notation; a shorter run is not a map.
NOTATIONS = {
    "spaced hex": rf"(?<![\w-])(?:{PAIR} ){{7,}}{PAIR}(?![\w-])",
    "run of hex digits": rf"(?<![\w-])(?:{PAIR}){{8,}}(?![\w-])",
    "dashed hex": rf"(?<![\w-])(?:{PAIR}-){{7,}}{PAIR}(?![\w-])",
    "Ansible hex: list": rf"hex:((?:{PAIR},){{7,}}{PAIR})",
    "PowerShell byte array": r"\[byte\[\]\]\(([^)]*)\)",
}


def program_bytes():
    with open(os.path.join(SOURCE, "src", "keymap", "scancode_map.h"), encoding="utf-8") as f:
        header = f.read()
    array = re.search(r"std::array<std::uint8_t, 20> scancode_map\{(.*?)\};", header, re.S).group(1)
    return bytes(int(number, 16) for number in re.findall(r"0x([0-9A-Fa-f]{2})", array))


def decode(notation, text):
    if notation == "PowerShell byte array":
        return bytes(int(number, 0) for number in re.split(r"[\s,]+", text.strip()))
    return bytes.fromhex(re.sub(r"[\s,:-]|hex", "", text))


class ReadmeBytes(unittest.TestCase):
    def test_every_notation_gives_the_program_s_bytes(self):
        expected = program_bytes()
        self.assertEqual(len(expected), 20, "the scancode_map array of the source")
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        for notation, pattern in NOTATIONS.items():
            with self.subTest(notation):
                found = [m.group(m.lastindex or 0) for m in re.finditer(pattern, readme)]
                self.assertTrue(found, f"the README writes no {notation}")
                for text in found:
                    self.assertEqual(decode(notation, text).hex(" "), expected.hex(" "), f"{notation}: {text!r}")


def main():
    global SOURCE
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True)
    args, rest = parser.parse_known_args()
    SOURCE = args.source
    unittest_run.run(rest)


if __name__ == "__main__":
    main()
