"""Fixtures of the local network tests: the LAN apps in the test's process
and qhb started with its UDP service on a free loopback port."""

import pytest

from tools.app.app_core import AppSet
from tools.harness.local_app import LocalHub


@pytest.fixture
def apps():
    with AppSet() as app_set:
        yield app_set


@pytest.fixture
def make_hub(tmp_path, platform, apps):
    """make_hub(name, settings={...}) gives a started LocalHub; each is
    stopped at the end of the test."""
    made = []

    def make(name="qhb", settings=None, mac="A1B2C3D4E5F6", start=True, online=True):
        hub = LocalHub(tmp_path / name, platform, apps, mac=mac, settings=settings, online=online)
        made.append(hub)
        return hub.start() if start else hub

    yield make
    for hub in made:
        hub.close()


@pytest.fixture
def hub(make_hub):
    return make_hub()
