import pytest

from tools.harness.qhb_process import Qhb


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
