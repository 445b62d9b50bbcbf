"""The Windows target's Keyboard Layout key as a run found it: the values the tests change (the
map, the other value, the fleet kit's), with their types, and the key's DACL. Written to a file before the first change and removed once
the key is put back, so that a run that was killed on the way leaves it for the next run, which
puts the key back first."""
import json
import os

from support.keymap import KIT_VALUES, OTHER_VALUE, VALUE
from support.oracle import set_value

KEPT = (VALUE, OTHER_VALUE, *KIT_VALUES)


class KeyBackup:
    def __init__(self, oracle, key, path):
        self.oracle = oracle
        self.key = key
        self.path = path

    def save(self):
        """Keeps the key in the file; returns the key as found (support.oracle.State). Windows
        always has the key; a fresh Wine prefix has none, so it is made first."""
        if os.path.exists(self.path):
            self.restore()  # left by a run that was killed
        found = self.oracle.call(self.key, "make-key", "list", "dacl")
        state = {"values": {name: found.values[name] for name in KEPT if name in found.values}, "dacl": found.dacl}
        # Written whole or not at all: a half-written backup would be worse than none.
        with open(self.path + ".new", "w") as f:
            json.dump(state, f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(self.path + ".new", self.path)
        return found

    def restore(self):
        """Puts the key back as the file keeps it, in one call, and removes the file. The DACL
        comes first (a read-only one would refuse the values); the oracle leaves it alone when the
        key already has it, and checks that it holds when it sets it."""
        with open(self.path) as f:
            state = json.load(f)
        operations = ["make-key", "set-dacl", state["dacl"]]
        for name in KEPT:
            operations += ["discard", name]
            if name in state["values"]:
                operations += set_value(name, *state["values"][name])
        found = self.oracle.call(self.key, *operations, "list")
        kept = {name: tuple(kind_data) for name, kind_data in state["values"].items()}
        now = {name: kind_data for name, kind_data in found.values.items() if name in KEPT}
        if now != kept:
            raise AssertionError(f"the key was not put back as it was: {now}, kept {kept}; "
                                 f"the backup stays in {self.path}")
        os.remove(self.path)
        return found
