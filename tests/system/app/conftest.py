"""Fixtures of the app stand-in's tests: an app set in the test's process,
a scripted hub device client on its own UDP port, and two threads for the
calls that block while the test plays the hub."""

import os
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from scripted_device import ScriptedDevice  # noqa: E402
from tools.app.app_core import AppSet  # noqa: E402


@pytest.fixture
def apps():
    with AppSet() as app_set:
        yield app_set


@pytest.fixture
def device():
    with ScriptedDevice() as dev:
        yield dev


@pytest.fixture
def pool():
    with ThreadPoolExecutor(2) as executor:
        yield executor
