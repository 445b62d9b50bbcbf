#!/usr/bin/env python3
"""What the Windows target of the tests does itself (support.targets.WindowsTarget), tried on the
key it uses: under Wine the prefix's, on Windows the machine's (only where
CAPSREMAP_E2E_CHANGE_THIS_MACHINE=1, else the whole file is skipped).

Runs on: windows, msvc
Needs: wine, machine-key

- The registry oracle (reg_value.exe): values of any type, deleting what is not there, and what
  it answers when the key refuses it: a failure, never "not found", with missing_ok too. DACLs
  are compared through the oracle (Windows' calls: the protection and the explicit entries in
  order), never as SDDL text: Windows reads an inheriting DACL back with the parent's entries.
- The key's backup: an interrupted run puts the key back, a killed one leaves it for the next
  run; the key's DACL comes back inheriting or protected as it was, with the same entries; an
  unchanged DACL is never written.
- The token without_admin.exe gives: Administrators deny-only, and a default DACL that allows its
  user everything (decided with EqualSid), which its own check passes and refuses for an
  administrator's token; under Wine, whose IsUserAnAdmin says yes to every token, the key's DACL
  refuses it.

  windows_target_test.py --programs BUILD/tests/programs.json
"""
import json
import os

from support import runner
from support.key_backup import KeyBackup
from support.keymap import ABSENT, CAPS_AS_CTRL, LONGER_MAP, NO_KEY, OTHER_BYTES, OTHER_VALUE, VALUE
from support.oracle import NOT_FOUND, OracleError, set_value
from support.targets import WindowsTarget, registry_target
from support.texts import EN_MENU, EN_NO_RIGHTS, JA_DENIED, JA_MENU, LANGUAGE_PROMPT

# Windows' own Keyboard Layout key takes its entries from its parent and is marked so (AI, ID).
WINDOWS_LIKE_DACL = "D:AI(A;CIID;KA;;;BA)(A;CIID;KA;;;SY)(A;CIID;KR;;;BU)"
# Administrators may read and change the DACL, and list the subkeys, nothing else: what a row sets
# to have the key refuse a read.
REFUSES_READING = "D:P(A;;0x60008;;;BA)"
# Each DACL that a test sets on the key to have it refuse something.
REFUSING_DACLS = (WindowsTarget.READ_ONLY_DACL, REFUSES_READING)


class TargetCase(runner.Case):
    @property
    def target(self):
        return self.context

    def call(self, *operations, **options):
        return self.target.oracle.call(self.target.key, *operations, **options)

    def same_dacl(self, sddl):
        """Whether the key's DACL grants what `sddl` does, as the oracle decides it through
        Windows' calls (the explicit entries, the protection), never by the SDDL text."""
        return self.target.oracle.same_dacl(self.target.key, sddl)


@runner.needs("registry-oracle", why="the oracle is a Windows program")
class RegistryOracle(TargetCase):
    def test_values_of_any_type_read_back_and_a_usage_error(self):
        self.target.prepare(ABSENT)
        # REG_DWORD_BIG_ENDIAN (5) has no name here: it is kept by number, as a backup keeps it.
        for kind, data in (("REG_DWORD", "2A000000"), ("REG_5", "0000002A")):
            self.call(*set_value(VALUE, kind, data))
            self.assertEqual(self.target.state().read(VALUE), f"{kind} {data}")
        with self.assertRaisesRegex(OracleError, "exit status 2, .*DATA is hex"):
            self.call(*set_value(VALUE, "REG_BINARY", "ABC"))

    def test_not_found_only_where_nothing_is_there(self):
        self.target.prepare(CAPS_AS_CTRL)
        self.call("delete", VALUE)
        self.assertEqual(self.target.state().read(VALUE), ABSENT, "delete said 0 but the value is there")
        with self.assertRaises(OracleError) as said:
            self.call("delete", VALUE)
        self.assertEqual(said.exception.status, NOT_FOUND, said.exception)
        self.call("discard", VALUE)  # no failure: the set-ups' way
        self.assertEqual(self.call("list", missing_ok=True).values, {OTHER_VALUE: ("REG_BINARY", OTHER_BYTES.hex().upper())})

    @runner.needs("no-key", why="a key that is not there")
    def test_a_missing_key_is_not_found(self):
        self.target.prepare(NO_KEY)
        try:
            for operation in (("list",), ("dacl",), ("delete", VALUE), ("delete-key",)):
                with self.subTest(operation), self.assertRaises(OracleError) as said:
                    self.call(*operation)
                self.assertEqual(said.exception.status, NOT_FOUND, said.exception)
        finally:
            self.target.prepare(ABSENT)

    def test_a_dacl_that_differs_in_its_entries_alone_is_set(self):
        # Both unprotected, as Windows' own key and the one put back are: only the entries tell them
        # apart. Windows reads the DACL back with the parent's entries after these two.
        before = self.target.dacl()
        other = "D:(A;;KA;;;BA)(A;;KR;;;WD)"
        self.assertFalse(self.same_dacl(other), f"the key's DACL is already {before}")
        try:
            self.assertEqual(self.call("set-dacl", other).said, ("dacl set, inheriting from the parent",))
            self.assertTrue(self.same_dacl(other), f"the key's DACL reads back as {self.target.dacl()}")
            self.assertFalse(self.same_dacl("D:(A;;KA;;;BA)"), "one explicit entry fewer passed for the same")
            self.assertFalse(self.same_dacl("D:P(A;;KA;;;BA)(A;;KR;;;WD)"), "a protected DACL passed for the same")
        finally:
            self.call("set-dacl", before)
        self.assertTrue(self.same_dacl(before), f"the key's DACL reads back as {self.target.dacl()}, not {before}")

    def test_the_dacl_comes_back_from_each_refusal_with_a_subkey_to_pass_it_on_to(self):
        # Windows propagates an inheriting DACL to the key's subkeys, which it must list and open:
        # whatever a refusal left, putting the DACL back may not fail, nor leave the key locked.
        self.target.prepare(LONGER_MAP)
        before = self.target.dacl()
        subkey = self.target.key + "\\capsremap-test-subkey"
        self.target.oracle.call(subkey, "make-key")
        self.addCleanup(self.target.oracle.call, subkey, "delete-key", missing_ok=True)
        for dacl in REFUSING_DACLS:
            with self.subTest(dacl):
                self.call("set-dacl", dacl)
                self.call("set-dacl", before)
                self.assertTrue(self.same_dacl(before), f"the key's DACL reads back as {self.target.dacl()}, not {before}")
                self.assertEqual(self.target.state().read(VALUE), LONGER_MAP)

    def test_missing_ok_passes_a_key_that_is_not_there_and_nothing_else(self):
        # A refusal is a failure even where a missing key would be no failure.
        self.target.prepare(LONGER_MAP)
        before = self.target.dacl()
        self.call("set-dacl", REFUSES_READING)
        try:
            with self.assertRaises(OracleError) as said:
                self.call("list", missing_ok=True)
        finally:
            self.call("set-dacl", before)
        self.assertEqual(said.exception.status, 1, said.exception)
        self.assertIn("Win32 error 5: ", str(said.exception))

    def test_a_refusal_is_a_failure_with_its_reason_never_not_found(self):
        self.target.prepare(LONGER_MAP)
        before = self.target.dacl()
        # Administrators may still read and change the DACL, nothing else.
        for dacl, refused in ((WindowsTarget.READ_ONLY_DACL, ("delete", VALUE)), (REFUSES_READING, ("list",))):
            with self.subTest(refused):
                self.call("set-dacl", dacl)
                try:
                    with self.assertRaises(OracleError) as said:
                        self.call(*refused)
                finally:
                    self.call("set-dacl", before)
                self.assertEqual(said.exception.status, 1, said.exception)
                self.assertIn("Win32 error 5: ", str(said.exception))
        self.assertEqual(self.target.state().read(VALUE), LONGER_MAP, "the refused delete changed the key")


@runner.needs("registry-oracle", why="the key is read and set with the oracle")
class KeyBackups(TargetCase):
    """A backup of the target's key other than the one the target itself keeps: an interrupted run
    puts the key back, and one that was killed leaves it for the next run to put back."""

    def setUp(self):
        self.path = os.path.join(self.target.scratch, "keyboard-layout.json")
        self.target.prepare(LONGER_MAP)
        self.dacl = self.target.dacl()

    def tearDown(self):
        self.call("set-dacl", self.dacl)

    def backup(self):
        return KeyBackup(self.target.oracle, self.target.key, self.path)

    def damage(self):
        """What a run in the middle of a refusal scenario leaves: another map, no sentinel, a
        read-only DACL."""
        self.call(*set_value(VALUE, "REG_BINARY", CAPS_AS_CTRL.hex()), "delete", OTHER_VALUE,
                  "set-dacl", WindowsTarget.READ_ONLY_DACL)

    def assert_as_found(self, values=(LONGER_MAP, OTHER_BYTES)):
        self.assertTrue(self.same_dacl(self.dacl), f"the key's DACL is {self.target.dacl()}, not {self.dacl}")
        found = self.target.state()
        self.assertEqual((found.read(VALUE), found.read(OTHER_VALUE)), values, "the values")

    def test_an_interrupted_run_puts_the_key_back(self):
        backup = self.backup()
        backup.save()
        with self.assertRaises(KeyboardInterrupt):
            try:
                self.damage()
                raise KeyboardInterrupt  # Ctrl+C in the middle of a scenario
            finally:
                backup.restore()
        self.assert_as_found()
        self.assertFalse(os.path.exists(self.path), "the backup is gone once the key is back")

    def test_the_next_run_puts_back_what_a_killed_run_left(self):
        self.backup().save()
        self.damage()  # and then the run is killed: no restore
        backup = self.backup()
        backup.save()
        self.assert_as_found()
        backup.restore()
        self.assert_as_found()
        self.assertFalse(os.path.exists(self.path))

    def test_a_new_target_starts_by_putting_back_what_a_killed_run_left(self):
        self.backup().save()
        self.damage()  # the read-only DACL included, and then the run is killed
        target = WindowsTarget(self.target.programs, backup=self.path)
        try:
            self.assert_as_found()
        finally:
            target.close()
        self.assert_as_found()
        self.assertFalse(os.path.exists(self.path))

    def test_a_value_the_key_did_not_have_is_removed(self):
        self.target.prepare(ABSENT)
        backup = self.backup()
        backup.save()
        self.damage()
        backup.restore()
        self.assert_as_found(values=(ABSENT, OTHER_BYTES))

    def test_an_unchanged_dacl_is_not_written(self):
        # A run that never refused capsremap the key (the pseudo-console tests, say): the oracle
        # says so, and sets nothing after it.
        backup = self.backup()
        backup.save()
        self.call(*set_value(VALUE, "REG_BINARY", CAPS_AS_CTRL.hex()))
        self.assertEqual(backup.restore().said, ("dacl unchanged",))
        self.assert_as_found()

    def test_the_key_s_own_dacl_comes_back_inheriting_or_protected_as_it_was(self):
        # Windows' own key inherits its entries from the parent (marked AI and ID); the prefix's key
        # is made to look like it. Put back with inheritance on, Windows works the inherited entries
        # out from the parent key again; Wine keeps those it is given and drops the AI mark. A
        # machine whose key is protected gets it back protected. Either way the key grants what it
        # did, and the oracle asked for what the key had.
        if self.target.host.wine:
            self.call("force-dacl", WINDOWS_LIKE_DACL)
        kept = self.call("dacl")
        if self.target.host.wine:
            self.assertIs(kept.protected, False, f"force-dacl left a protected DACL: {kept.dacl}")
        backup = self.backup()
        try:
            backup.save()
            self.damage()
            said = backup.restore().said
            self.assertEqual(said, ("dacl set, protected" if kept.protected else "dacl set, inheriting from the parent",))
            self.assertTrue(self.same_dacl(kept.dacl), f"the key's DACL is {self.target.dacl()}, not {kept.dacl}")
            self.assertIs(self.call("dacl").protected, kept.protected)
        finally:
            if self.target.host.wine:
                self.call("force-dacl", self.dacl)

    @runner.needs("no-key", why="a key that is not there")
    def test_without_a_key_there_is_nothing_to_keep_but_the_key_is_made(self):
        # Windows always has the key: a backup makes it, as it finds it, where it is missing.
        self.target.prepare(NO_KEY)
        backup = self.backup()
        found = backup.save()
        with open(self.path) as f:
            kept = json.load(f)["values"]
        self.assertEqual((found.values, kept), ({}, {}))
        backup.restore()
        self.assertEqual(self.target.state().entries(), [])


@runner.needs("registry-oracle", why="without_admin.exe is a Windows program")
class WithoutAdmin(TargetCase):
    def test_the_program_gets_administrators_deny_only_and_a_default_dacl_with_its_user(self):
        helper = self.target.programs["without_admin"]
        ran = self.target.host.run([helper, helper, "--show-token"])
        self.assertEqual(ran.status, 0, ran.said())
        shown = dict(line.split(": ", 1) for line in ran.out.decode("utf-8").splitlines())
        self.assertEqual(shown.get("administrators"), "deny-only", ran.said())
        # What it creates without a DACL of its own, its user may open: else Windows fails its start.
        # The helper decides it with EqualSid (security_test.cpp feeds that decision Windows' shapes).
        self.assertEqual(shown.get("the default dacl allows the user everything"), "yes", ran.said())
        # The same check of the helper's own token, an elevated administrator's: refused, so that the
        # step that shows the no-rights rows' token before e2e fails where the token is not one.
        ran = self.target.host.run([helper, "--show-token"])
        self.assertEqual(ran.status, 1, ran.said())
        self.assertIn("the token does not stand for a user without administrator rights: Administrators is enabled",
                      ran.err.decode("utf-8"))

    def test_the_real_is_user_an_admin_of_that_token(self):
        # Windows' IsUserAnAdmin says no to it: the notice, Enter, status 1. Wine's says yes to every
        # token, which the target knows: the menu, then q. A Wine that starts to say no shows here.
        self.target.prepare(ABSENT)
        ran = self.target.host.run([self.target.programs["without_admin"], self.target.exe], stdin=b"2\nq\n")
        admin = self.target.known["a token without Administrators is an administrator's"]
        expected = (LANGUAGE_PROMPT + EN_MENU, 0) if admin else (LANGUAGE_PROMPT + EN_NO_RIGHTS, 1)
        self.assertEqual((ran.out.replace(b"\r\n", b"\n").decode("utf-8"), ran.status), expected,
                         f"{'Wine' if self.target.host.wine else 'Windows'} was known to "
                         f"{'take' if admin else 'refuse'} the token as an administrator's: {ran.said()}")
        self.assertEqual(self.target.state().read(VALUE), ABSENT)

    @runner.needs("any-token-is-admin", why="a run without rights that reaches the key")
    def test_the_key_refuses_the_token(self):
        # Wine's IsUserAnAdmin says yes to this token too, so the run goes on to the key, whose DACL
        # (Administrators may write, nobody else) must then refuse it. Wine checks a key's DACL only
        # once one has been set on it, so it is set first, to what it is.
        self.target.prepare(ABSENT)
        dacl = self.target.dacl()
        self.call("force-dacl", dacl)
        ran = self.target.host.run([self.target.programs["without_admin"], self.target.exe], stdin=b"1\n1\n")
        self.assertEqual((ran.status, ran.out.replace(b"\r\n", b"\n").decode("utf-8"), ran.err),
                         (3, LANGUAGE_PROMPT + JA_MENU + JA_DENIED, b""), f"the key's DACL {dacl}")
        self.assertEqual(self.target.state().read(VALUE), ABSENT)
        # The same run with the full token writes: the refusal was the token's.
        ran = self.target.run(b"1\n1\n")
        self.assertEqual((ran.status, self.target.state().read(VALUE)), (0, CAPS_AS_CTRL), ran.said())


if __name__ == "__main__":
    runner.main(context=lambda programs: registry_target(programs, "keyboard-layout.windows-target.backup.json"))
