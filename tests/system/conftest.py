import pytest

from tools.platform.zarni_platform.client_api import PlatformStandin


@pytest.fixture(scope="module")
def platform(tmp_path_factory):
    """The platform stand-in with its default products, shared by a module's tests."""
    standin = PlatformStandin.start(tmp_path_factory.mktemp("platform"))
    yield standin
    standin.stop()
