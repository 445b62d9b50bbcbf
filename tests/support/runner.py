"""The entry point of a test file, and what each test says it needs.

A test file defines its cases as subclasses of Case and ends with

    if __name__ == "__main__":
        runner.main(context=make_context)

main() runs the tests of every Case subclass the file defines (a class without tests, which others
build on, runs none of its own). It reads --programs (the file CMake writes, support.programs),
makes the context the cases share (a target, say) with make_context(programs), runs the cases
verbosely, and exits 0 when every test passed and at least one ran. --capsremap PATH runs the same
tests against another capsremap (a release's exe, say) with the build's helpers, and --kit FOLDER
with another fleet kit (a release's deploy/, its PowerShell files signed). A context that
cannot be made here raises unittest.SkipTest: the whole file is then reported skipped, with exit
status 77, which CTest reads as a skipped test. Nothing else ends the process.

Every skip is shown at the end, one line each. Where CAPSREMAP_SKIPS names the leg that runs the
tests (support.skips), a skip that tests/expected-skips.txt does not list for it fails the file
instead, with the cases named: on the Windows legs and in the test command, a test that should
have run there cannot pass by being skipped.

A test names what it needs with @needs(FEATURE, why=...). A context declares what it has (a
`features` mapping of each feature it has to True, and of each it lacks to the reason); a test
whose needs the context lacks is skipped, always with one message:

    needs FEATURE (WHY); TARGET lacks it: REASON

A test leaves the process as it found it: a case that changes os.environ, sys.path or a signal
handler fails, and so does a file whose context leaves one changed after close().
"""
import argparse
import fnmatch
import functools
import os
import signal
import sys
import unittest

from support import programs as programs_module
from support import skips

SKIPPED = 77  # the exit status CTest reads as a skipped test


def skip_message(feature, why, target, reason):
    """The one form of every skip."""
    return f"needs {feature} ({why}); {target} lacks it: {reason}"


def lacking(context, feature, why):
    """The skip message when `context` lacks `feature`, else None."""
    have = context.features.get(feature, f"{feature} is not declared")
    return None if have is True else skip_message(feature, why, context.name, have)


def require(context, feature, why):
    """Raises the skip when `context` lacks `feature`."""
    message = lacking(context, feature, why)
    if message:
        raise unittest.SkipTest(message)


def needs(feature, why):
    """Marks a test method, or every test of a class, as needing `feature` of its context."""
    def mark(item):
        if isinstance(item, type):
            original = item.setUp

            def set_up(self):
                require(self.context, feature, why)
                original(self)
            item.setUp = set_up
            return item

        @functools.wraps(item)
        def test(self, *args, **kwargs):
            require(self.context, feature, why)
            return item(self, *args, **kwargs)
        return test
    return mark


def process_state():
    """What a test must leave as it found it: the environment, the module path and the handler of
    every signal this platform has."""
    handlers = {}
    for number in sorted(signal.valid_signals()):
        try:
            handlers[signal.Signals(number).name] = signal.getsignal(number)
        except (ValueError, OSError):
            continue  # a real-time signal without a name, or one Python cannot look at
    return {"os.environ": dict(os.environ), "sys.path": list(sys.path), "signal handlers": handlers}


def changes(before, after):
    """What differs between two process_state()s, one line a part, or an empty list."""
    said = []
    for part, old in before.items():
        new = after[part]
        if old == new:
            continue
        if isinstance(old, dict):
            keys = sorted(set(old) | set(new), key=str)
            said.append(f"{part}: " + ", ".join(f"{key} {old.get(key, '(none)')!r} -> {new.get(key, '(none)')!r}"
                                                  for key in keys if old.get(key) != new.get(key)))
        else:
            said.append(f"{part}: {old!r} -> {new!r}")
    return said


class Case(unittest.TestCase):
    """A test case that is given the context its file made, and must leave the process as it
    found it."""

    def __init__(self, method_name, context):
        super().__init__(method_name)
        self.context = context

    def run(self, result=None):
        before = process_state()
        outcome = super().run(result)
        changed = changes(before, process_state())
        if changed and result is not None:
            try:
                raise AssertionError("the test left the process changed: " + "; ".join(changed))
            except AssertionError:
                result.addFailure(self, sys.exc_info())
        return outcome


def _selected(name, patterns):
    return not patterns or any(fnmatch.fnmatchcase(name, pattern if "*" in pattern else f"*{pattern}*")
                               for pattern in patterns)


def unlisted_skips(skipped):
    """The (case, reason) pairs of `skipped` that the leg this run checks for (CAPSREMAP_SKIPS)
    does not expect, after each skip is shown; none where no leg is named."""
    for case, reason in skipped:
        print(f"skipped: {case}: {reason}")
    leg = skips.leg()
    if leg is None:
        return []
    if leg not in skips.LEGS:
        raise SystemExit(f"{skips.LEG_VARIABLE}={leg}: no such leg ({', '.join(skips.LEGS)})")
    allowed = skips.expected(leg)
    unlisted = [(case, reason) for case, reason in skipped if case not in allowed]
    if unlisted:
        print(f"skipped, though {leg} must run them ({os.path.basename(skips.LISTED)} does not list them): " +
              "; ".join(f"{case} ({reason})" for case, reason in unlisted), file=sys.stderr)
    return unlisted


def load_programs(args):
    """The programs of the build, with --capsremap in place of the build's own exe and --kit in
    place of the sources' fleet kit where given."""
    programs = programs_module.load(args.programs)
    if args.capsremap is not None:
        if not os.path.isfile(args.capsremap):
            sys.exit(f"--capsremap {args.capsremap}: no such file")
        print(f"capsremap under test: {os.path.abspath(args.capsremap)}")
        programs = programs.with_capsremap(os.path.abspath(args.capsremap))
    if args.kit is not None:
        if not os.path.isdir(args.kit):
            sys.exit(f"--kit {args.kit}: no such folder")
        print(f"the fleet kit under test: {os.path.abspath(args.kit)}")
        programs = programs.with_kit(os.path.abspath(args.kit))
    return programs


def defined_cases(module):
    """The Case subclasses that `module` defines, in the order it defines them."""
    return [item for item in vars(module).values()
            if isinstance(item, type) and issubclass(item, Case) and item.__module__ == module.__name__]


def main(*cases, context=None, description=None, argv=None, module=None):
    """Runs `cases`, by default every Case of `module` (the test file run, __main__), with the
    context made from the programs' file; see the module's text. `argv`: the arguments, in place
    of the command line's."""
    module = module or sys.modules["__main__"]
    cases = cases or defined_cases(module)
    parser = argparse.ArgumentParser(description=description or module.__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--programs", required=True, help="the programs.json of a build's tests folder")
    parser.add_argument("--capsremap", metavar="PATH",
                        help="run against this capsremap (a release's exe) instead of the build's own")
    parser.add_argument("--kit", metavar="FOLDER",
                        help="run against this fleet kit (a release's deploy/) instead of the sources' own")
    parser.add_argument("-k", dest="patterns", action="append", default=[],
                        help="only the tests whose name holds this text (or matches this pattern)")
    args = parser.parse_args(argv)
    before = process_state()
    programs = load_programs(args)
    try:
        made = context(programs) if context else programs
    except unittest.SkipTest as skip:
        unlisted = unlisted_skips([(skips.whole_file(getattr(module, "__file__", module.__name__)), str(skip))])
        sys.exit(1 if unlisted else SKIPPED)
    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    for case in cases:
        for name in loader.getTestCaseNames(case):
            if _selected(f"{case.__name__}.{name}", args.patterns):
                suite.addTest(case(name, made))
    try:
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        close = getattr(made, "close", None)
        if close:
            close()
    changed = changes(before, process_state())
    if changed:
        print("the context left the process changed: " + "; ".join(changed), file=sys.stderr)
    unlisted = unlisted_skips([(f"{type(test).__name__}.{test._testMethodName}", reason)
                               for test, reason in result.skipped])
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 and not changed and not unlisted else 1)
