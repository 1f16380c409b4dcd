"""A unittest base class for tests that run the agent in a World."""
import os
import sys
import unittest

from rig.world import World


class WorldTestCase(unittest.TestCase):
    def make_world(self, label, **options):
        """A World closed after the test; when the test fails, its diagnostics go to standard
        error first. CORVANE_E2E_KEEP=1 keeps its folder."""
        world = World(label, keep=bool(os.environ.get("CORVANE_E2E_KEEP")), **options)
        self.addCleanup(world.close)
        self.addCleanup(self._show_when_failed, world)
        return world

    def _show_when_failed(self, world):
        # A failure is on the result already when the cleanups run.
        result = self._outcome.result
        if any(test is self for test, _ in result.failures + result.errors):
            print(world.diagnostics(), file=sys.stderr)
