"""The registry key and values that capsremap changes, and the maps the tests write and expect.
The key always holds a second value, which capsremap must never change."""

KEY = r"SYSTEM\CurrentControlSet\Control\Keyboard Layout"
VALUE = "Scancode Map"
CAPS_AS_CTRL = bytes.fromhex("00000000 00000000 02000000 1D003A00 00000000")
# Caps Lock -> left Ctrl and Scroll Lock -> nothing, as another tool may have left it.
LONGER_MAP = bytes.fromhex("00000000 00000000 03000000 1D003A00 00004600 00000000")
OTHER_VALUE = "Layout Sentinel"
OTHER_BYTES = bytes.fromhex("c0ffee")

# What the fleet kit (deploy/) keeps beside the map, in the same key: the map it replaced, and
# when it last changed the map (a FILETIME, REG_QWORD).
KIT_KEPT = "capsremap kept map"
KIT_WRITTEN = "capsremap written"
KIT_VALUES = (KIT_KEPT, KIT_WRITTEN)
# Where nothing of the kit may be, in either view of HKLM\SOFTWARE.
STRAY_KEYS = (r"HKLM\SOFTWARE\capsremap", r"HKLM\SOFTWARE\WOW6432Node\capsremap")

ABSENT = None  # no Scancode Map value
NO_KEY = "no key"  # no Keyboard Layout key at all
