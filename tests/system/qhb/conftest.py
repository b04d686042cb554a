import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qhb_process import PlatformStandin, Qhb  # noqa: E402


@pytest.fixture(scope="module")
def platform(tmp_path_factory):
    standin = PlatformStandin.start(tmp_path_factory.mktemp("platform"))
    yield standin
    standin.stop()


@pytest.fixture
def make_qhb(tmp_path, platform):
    made = []

    def make(name="qhb", **kwargs):
        gateway = Qhb(tmp_path / name, platform, **kwargs)
        made.append(gateway)
        return gateway

    yield make
    for gateway in made:
        gateway.stop()
        gateway.remove()
