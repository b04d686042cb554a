"""qhb under its supervisor: a killed working process comes back online, a
lost cloud broker is reconnected to, the console resets and stops it, and a
plug-in's run-mode change rewrites the settings and restarts it."""

import json
import os
import signal
import socket

import paho.mqtt.publish as publish

from tools.harness.qhb_process import Qhb, wait_until
from tools.platform.zarni_platform.client_api import PlatformStandin


def online_count(platform, mac):
    return platform.device(mac=mac)["online_count"]


def test_killed_working_process_is_restarted_and_comes_online(platform, make_qhb):
    gateway = make_qhb(mac="D1B2C3D4E5F6").start()
    platform.wait_online(mac="D1B2C3D4E5F6", timeout=30)
    first = gateway.working_pid()
    first_broker = gateway.broker_pid()
    os.kill(first, signal.SIGKILL)
    wait_until(lambda: online_count(platform, "D1B2C3D4E5F6") >= 2, timeout=40, what="second online")
    assert gateway.working_pid() != first
    # The killed process's broker did not keep the port from the new one.
    assert gateway.broker_pid() not in (0, first_broker)
    assert platform.device(mac="D1B2C3D4E5F6")["activations"] == 1


def test_console_reset_clears_the_databases_and_activates_again(platform, make_qhb):
    gateway = make_qhb(mac="D2B2C3D4E5F6").start()
    platform.wait_online(mac="D2B2C3D4E5F6", timeout=30)
    gateway.wait_log("Device Online Suc")
    gateway.console("r")
    wait_until(lambda: platform.device(mac="D2B2C3D4E5F6")["activations"] >= 2, timeout=40, what="activation")
    assert gateway.log_count("ZarniGatewayCore not activated, activate device...") >= 2
    wait_until(lambda: online_count(platform, "D2B2C3D4E5F6") >= 2, timeout=30, what="online again")


def test_console_u_stops_the_supervisor(platform, make_qhb):
    gateway = make_qhb(mac="D3B2C3D4E5F6").start()
    platform.wait_online(mac="D3B2C3D4E5F6", timeout=30)
    gateway.console("u")
    assert gateway.process.wait(30) == 0
    assert gateway.working_pids() == []
    assert gateway.broker_pid() == 0
    assert "Uninit Gateway..." in gateway.log()


def test_run_mode_change_rewrites_the_settings_and_restarts(platform, make_qhb):
    gateway = make_qhb(mac="D4B2C3D4E5F6").start()
    platform.wait_online(mac="D4B2C3D4E5F6", timeout=30)
    first = gateway.working_pid()
    gateway.wait_log("Inner mqtt server initiated.")
    # Event 1 asks for a master gateway that accepts slaves.
    publish.single("$zarni/ptpo/optest/optevent", json.dumps({"eventcode": 1}), hostname="127.0.0.1",
                   port=gateway.ptp_port)
    wait_until(lambda: "SlaverAllow = 1" in gateway.settings_text(), timeout=20, what="settings rewritten")
    assert "RunMode = 0" in gateway.settings_text()
    wait_until(lambda: online_count(platform, "D4B2C3D4E5F6") >= 2, timeout=40, what="online again")
    assert gateway.working_pid() != first


def test_lost_cloud_broker_is_reconnected(tmp_path, make_qhb):
    work = tmp_path / "platform2"
    standin = PlatformStandin.start(work)
    ports = dict(mqtt_port=standin.mqtt_port, mqtt_tls_port=standin.mqtt_tls_port, https_port=standin.https_port)
    try:
        gateway = Qhb(tmp_path / "qhb2", standin, mac="D5B2C3D4E5F6").start()
        try:
            standin.wait_online(mac="D5B2C3D4E5F6", timeout=30)
            standin.stop()
            gateway.wait_log("ZarniGatewayCore disconnect from cloud server", timeout=20)
            standin = PlatformStandin.start(work, **ports)
            # The reconnect check runs every 10 s.
            device = standin.wait_online(mac="D5B2C3D4E5F6", timeout=40)
            assert device["activations"] == 1
        finally:
            gateway.stop()
            gateway.remove()
    finally:
        standin.stop()


def test_a_local_broker_that_never_comes_up_fails_the_start(platform, make_qhb):
    gateway = make_qhb(mac="D6B2C3D4E5F6")
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", gateway.ptp_port))
        taken.listen(1)
        gateway.start()
        gateway.wait_log("Inner mqtt server did not start, application exit.", timeout=30)
        gateway.wait_log("Init Zarni Gateway failed!", timeout=10)
        assert gateway.log_count("ZarniGatewayCore start connect to server") == 0
