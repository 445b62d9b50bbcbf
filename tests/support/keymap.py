"""The registry key and values that capsremap changes, and the maps the tests write and expect.
The key always holds a second value, which capsremap must never change."""

KEY = r"SYSTEM\CurrentControlSet\Control\Keyboard Layout"
VALUE = "Scancode Map"
CAPS_AS_CTRL = bytes.fromhex("00000000 00000000 02000000 1D003A00 00000000")
# Caps Lock -> left Ctrl and Scroll Lock -> nothing, as another tool may have left it.
LONGER_MAP = bytes.fromhex("00000000 00000000 03000000 1D003A00 00004600 00000000")
OTHER_VALUE = "Layout Sentinel"
OTHER_BYTES = bytes.fromhex("c0ffee")

# Where the deployment recipes keep the map they replaced, and note the log folder they made.
RECIPES_KEY = r"HKLM\SOFTWARE\capsremap"
KEPT_VALUE = "Scancode Map before"

ABSENT = None  # no Scancode Map value
NO_KEY = "no key"  # no Keyboard Layout key at all
