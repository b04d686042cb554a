"""A box shared by the tests of one module of the hub chain."""

import contextlib

from tools.harness.zarni_system import System


@contextlib.contextmanager
def started_box(tmp_path_factory, platform, request, name):
    """One box, started up and linked; its logs are shown when any test of the
    session failed."""
    system = System(tmp_path_factory.mktemp(name), platform)
    try:
        system.start()
        yield system
    finally:
        if request.session.testsfailed:
            print(system.log_report())
        system.stop()
