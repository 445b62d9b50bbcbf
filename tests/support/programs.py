"""What a build made for its tests: the file tests/programs.json that CMake writes into the build
folder, with the path of each program (capsremap and the helpers), the source and build folders,
the version, the target the build runs on ("native", "wine" or "windows") and, for Wine, the prefix
of the test run."""
import json
import os


class Programs:
    def __init__(self, fields):
        self._fields = fields
        self.target = fields["target"]
        self.capsremap = fields["capsremap"]
        self.source = fields["source"]
        self.build = fields["build"]
        self.version = fields["version"]
        self.prefix = fields.get("prefix")
        self.sanitized = fields.get("sanitized", False)

    def fields(self):
        """Every field of the file, by name: the programs' paths among them."""
        return dict(self._fields)

    def __getitem__(self, program):
        """The path of a helper program, by its target's name (reg_value, shell32_no...)."""
        return self._fields[program]

    def with_capsremap(self, path):
        """The same programs, with another capsremap (a signed copy, say)."""
        return Programs(dict(self._fields, capsremap=path))

    def with_kit(self, folder):
        """The same programs, with another folder of the fleet kit's files (a release's)."""
        return Programs(dict(self._fields, kit=folder))

    def kit(self, default):
        """The folder of the fleet kit's files to run: another one given, else `default`."""
        return self._fields.get("kit", default)


def load(path):
    with open(path, encoding="utf-8") as f:
        fields = json.load(f)
    return Programs({name: os.path.normpath(value) if isinstance(value, str) and os.path.isabs(value) else value
                     for name, value in fields.items()})
