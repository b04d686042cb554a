import os

import pytest

from tools.common.mosquitto import Mosquitto, configuration, write_configuration
from tools.common.net import free_port, wait_port
from tools.harness.rilo_process import Rilo
from tools.platform import products

from scripted_gateway import ScriptedGateway, scene_token


@pytest.fixture(scope="module")
def broker(tmp_path_factory):
    """A plain test broker standing in for qhb's local broker."""
    folder = str(tmp_path_factory.mktemp("broker"))
    port = free_port()
    conf = os.path.join(folder, "mosquitto.conf")
    write_configuration(conf, configuration(port))
    mosquitto = Mosquitto(conf, os.path.join(folder, "mosquitto.out"))
    mosquitto.start()
    assert wait_port(port, 10, mosquitto.running), "test broker did not listen"
    yield port
    mosquitto.stop()


@pytest.fixture
def gateway(platform, broker):
    """The scripted gateway, holding a fresh scene token."""
    peer = ScriptedGateway(broker, platform.api_base, products.product_id("Zarni hub"))
    peer.token = scene_token(platform)
    yield peer
    peer.clear_retained()
    peer.close()
    platform.clear_faults()


@pytest.fixture
def make_rilo(tmp_path, platform, broker):
    started = []

    def make(name="rilo", **extra):
        rilo = Rilo(tmp_path / name, broker, platform.api_base, platform.ca_file, extra)
        started.append(rilo)
        return rilo

    yield make
    for rilo in started:
        rilo.stop()
