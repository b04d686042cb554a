"""The typical request of the box end to end, both ways, and the same under
faults. After each fault nothing may be lost: devices keep their platform
identity, commands answered before the fault are carried out, and once the
system has recovered the platform shows the hub's true state."""

import contextlib
import os
import signal
import subprocess

import pytest

from faults_support import assert_platform_shows_hub_state, last_request_seq, online, wait_first_report_of_new_run
from tools.harness.zarni_system import Qhb, wait_until

ONE_GANG_SN = "00124B001CD50001"
THREE_GANG_SN = "00124B001CD50003"
THREE_GANG_NODES = ("104", "105", "106")


@pytest.fixture
def box(make_system):
    return make_system().start()


def test_cloud_set_reaches_the_hub_and_a_wall_switch_reaches_the_platform(box):
    peer = box.local_peer()
    device = online(box, ONE_GANG_SN)
    box.wait_reported(device["device_id"], 1, True)
    since = last_request_seq(box)
    mark = peer.mark()
    answer = box.platform.send_set(device["device_id"], [{"index": 1, "type": 1, "value": False}])
    assert answer["answered"] and answer["answer"]["result"] == 0 and answer["answer"]["topic"] == \
        "$8/%d" % device["device_id"]
    command = peer.wait("/device/set", lambda b: b["mac"] == ONE_GANG_SN, since=mark)
    assert [(dp["name"], dp["value"]) for dp in command["datapoints"]] == [("PowerSwitch", False)]
    switch = box.hub.wait_request("SWITCH", since=since)[0]
    assert (switch["nodeid"], switch["arg"]) == ("101", "OFF")
    box.wait_reported(device["device_id"], 1, False)

    assert box.hub.press("101") == "ON"
    box.wait_reported(device["device_id"], 1, True)


def test_working_process_killed_mid_traffic(box):
    device = online(box, THREE_GANG_SN)
    first = box.platform.device(mac=box.mac)
    since = last_request_seq(box)
    answered = []
    for index in (1, 2, 3):
        answer = box.platform.send_set(device["device_id"], [{"index": index, "type": 1, "value": True}])
        answered.append(answer["answered"] and answer["answer"]["result"] == 0)
    os.kill(box.qhb.working_pid(), signal.SIGKILL)
    killed = box.platform.last_seq()
    # Commands answered before the kill reach the hub, now or after recovery.
    accepted = [("10%d" % (3 + i), "ON") for i, ok in zip((1, 2, 3), answered) if ok]
    wait_until(lambda: [(r["nodeid"], r["arg"]) for r in box.hub.requests(opcode="SWITCH", since=since)] == accepted,
               timeout=30, what="the answered sets at the hub")
    box.qhb.wait_log("OnRecvPTPKeepAlive!!!! new client:%s" % box.mac, count=2, timeout=90)
    wait_until(lambda: box.platform.device(mac=box.mac)["online_count"] > first["online_count"], timeout=60,
               what="the gateway online again")
    again = box.platform.wait_online(mac=box.mac)
    assert (again["device_id"], again["activations"]) == (first["device_id"], first["activations"])
    recovered = online(box, THREE_GANG_SN)
    assert (recovered["device_id"], recovered["activations"]) == (device["device_id"], device["activations"])
    # The platform still shows the reports of the killed run, which a wait
    # for the hub's state would take for the recovered one.
    wait_first_report_of_new_run(box, device["device_id"], killed)
    assert_platform_shows_hub_state(box, THREE_GANG_SN, THREE_GANG_NODES)
    box.hub.press("105")
    assert_platform_shows_hub_state(box, THREE_GANG_SN, THREE_GANG_NODES)


def test_local_broker_killed(box):
    device = online(box, ONE_GANG_SN)
    broker = box.qhb.broker_pid()
    assert broker
    os.kill(broker, signal.SIGKILL)
    box.hub.press("101")
    wait_until(lambda: box.qhb.broker_pid() not in (0, broker), timeout=60, what="a new local broker")
    assert online(box, ONE_GANG_SN)["device_id"] == device["device_id"]
    assert_platform_shows_hub_state(box, ONE_GANG_SN, ("101",))
    box.hub.press("101")
    assert_platform_shows_hub_state(box, ONE_GANG_SN, ("101",))


def test_hub_service_restarted(box):
    device = online(box, THREE_GANG_SN)
    box.wait_reported(device["device_id"], 2, False)
    logins = box.hub.status()["logins"]
    box.hub.restart(down_seconds=3)
    # Changed at the wall while the adapter could not hear it.
    box.hub.press("105")
    box.hub.wait_login(logins=logins + 1, timeout=30)
    assert_platform_shows_hub_state(box, THREE_GANG_SN, THREE_GANG_NODES)
    since = last_request_seq(box)
    answer = box.platform.send_set(device["device_id"], [{"index": 2, "type": 1, "value": False}])
    assert answer["answered"] and answer["answer"]["result"] == 0
    box.hub.wait_request("SWITCH", since=since)
    assert_platform_shows_hub_state(box, THREE_GANG_SN, THREE_GANG_NODES)


@contextlib.contextmanager
def unwritable(directory, fault):
    """A small file system of its own on directory, read-only or full."""
    os.makedirs(directory, exist_ok=True)
    options = "size=256k" + (",ro" if fault == "read-only" else "")
    if subprocess.call(["mount", "-t", "tmpfs", "-o", options, "tmpfs", directory], stderr=subprocess.DEVNULL):
        pytest.skip("mounting a file system needs root")
    try:
        if fault == "full":
            subprocess.call(["dd", "if=/dev/zero", "of=" + os.path.join(directory, "filler"), "bs=4k"],
                            stderr=subprocess.DEVNULL)
        yield
    finally:
        subprocess.call(["umount", "-l", directory])


@pytest.mark.parametrize("fault,reason", [("read-only", "Read-only file system"),
                                          ("full", "No space left on device")])
def test_an_unwritable_database_directory_fails_the_start_clearly(tmp_path, platform, fault, reason):
    gateway = Qhb(tmp_path / "qhb", platform, mac="E1B2C3D4E5F6")
    db_dir = os.path.join(gateway.app_dir, "db")
    with unwritable(db_dir, fault):
        gateway.start()
        try:
            code = gateway.process.wait(30)
        finally:
            gateway.stop()
            gateway.remove()
    assert code == 1, "the supervisor ends with an error instead of restarting"
    with open(gateway.out_file, errors="replace") as f:
        console = f.read()
    assert console.count("qhb: database directory %s cannot be written: %s" % (db_dir, reason)) == 1, console
    assert "Gateway database directory cannot be written. application exit." in console
    assert "Gateway database directory %s cannot be written: %s" % (db_dir, reason) in gateway.log()
