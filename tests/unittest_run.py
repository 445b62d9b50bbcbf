"""The common end of the Python test drivers: run the collected tests verbosely, and fail a run
in which no test ran."""
import sys
import unittest


def run(argv_rest):
    result = unittest.main(argv=[sys.argv[0], "-v", *argv_rest], exit=False).result
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)
