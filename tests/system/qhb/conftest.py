import pytest

from tools.harness.qhb_process import Qhb
from tools.platform.zarni_platform.client_api import PlatformStandin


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
