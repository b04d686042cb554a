"""The package is the product: its qhb, tarvomelora and rilo, unpacked and
started with their units' own command lines as a user other than root, bring
the hub's devices to the platform stand-in and switch them, fetch the
platform's scenes with the token qhb hands out, keep every file in the
package's folders, and take a completed upgrade from the state folder."""

import os
import shutil
import signal
import sqlite3
import sys
import tempfile

import pytest

from tests.system.rilo.rilo_scenes import scene, switch_action, timer
from tools.app.app_core import AppSet
from tools.common.net import free_port
from tools.harness.local_app import LOOPBACK, free_udp_port, udp_port_bound
from tools.harness.zarni_system import HUB_ID, SMALL_HOME, Platform
from tools.hubservice.hubservice_client import HubService
from tools.platform import products
from unpacked import Unpacked, box_interface, build_package, children_of, owner_of, set_ini, wait_until

FALLBACK_MAC = "A1B2C3D4E5A7"
LIGHT_SN = "00124B001CD50001"
LIGHT_NODE = "101"
SCENE_ID = "packaged-scene"


@pytest.fixture(scope="module")
def box(tmp_path_factory):
    """The package unpacked, configured for the stand-ins, both units started."""
    work = tmp_path_factory.mktemp("package")
    platform = Platform.start(work / "platform")
    hub = HubService(str(work / "hub"), home=SMALL_HOME)
    unpacked = Unpacked(build_package(work / "deb"))
    # What the box has besides the package, where the service user reads it:
    # the platform's CA, and the hub vendor's id file.
    outside = tempfile.mkdtemp(prefix="zarni-outside-", dir="/tmp")
    os.chmod(outside, 0o755)
    state = {"platform": platform, "hub": hub, "root": unpacked, "work": work,
             "ca_file": shutil.copy(platform.ca_file, outside)}
    try:
        hub.start()
        interface = box_interface()
        mac = interface[1] if interface else FALLBACK_MAC
        state.update(mac=mac, ptp_port=free_port(), udp_port=free_udp_port())
        configure(unpacked, platform, state, interface)
        state["qhb"] = unpacked.start("qhb")
        state["gateway"] = platform.wait_online(mac=mac, timeout=60)

        os.makedirs(os.path.join(outside, "etc"))
        with open(os.path.join(outside, "etc", "rq_ccuid"), "w") as f:
            f.write(HUB_ID + "\n")
        box_facts = ["--root", outside, "--broker", "127.0.0.1:%d" % state["ptp_port"],
                     "--hub-port", str(hub.port)]
        if not interface:
            box_facts += ["--gw-id", mac]
        state["adapter"] = unpacked.start("tarvomelora", box_facts)
        hub.wait_login(logins=1, timeout=30)
        platform.set_scenes([scene(SCENE_ID, [timer("0 0 0 30 2 ?")], [switch_action(1)])])
        state["rilo"] = unpacked.start("rilo")
        yield state
    except BaseException:
        sys.stderr.write(unpacked.log_report())
        raise
    finally:
        for name in ("rilo", "adapter", "qhb"):
            if name in state:
                try:
                    unpacked.stop(state[name])
                except AssertionError as exc:
                    sys.stderr.write("stopping %s: %s\n" % (name, exc))
        hub.stop()
        platform.stop()
        unpacked.remove()
        shutil.rmtree(outside, ignore_errors=True)


@pytest.fixture(autouse=True)
def logs_on_failure(request, box):
    yield
    report = getattr(request.node, "report_call", None)
    if report is not None and report.failed:
        sys.stderr.write(box["root"].log_report())


def configure(unpacked, platform, state, interface):
    """The packaged configuration with this box's identity and the stand-ins'
    addresses; a completed upgrade waiting in the state folder."""
    settings = unpacked.path("/etc/zarni/settings.ini")
    with open(settings) as f:
        text = packaged = f.read()
    # The packaged log folder, moved under root as the command line is.
    text = text.replace("/var/log/zarni", unpacked.path("/var/log/zarni"))
    text = set_ini(text, "Application", {
        "IsOfficial": "false", "APIHost": platform.api_base, "CMHost": "localhost",
        "CMPort": platform.mqtt_tls_port, "CMSSL": "true", "TLSVerify": "true", "CACertFile": state["ca_file"],
        "PTPServerPort": state["ptp_port"], "UseInner": 1, "LocalUdpPort": state["udp_port"],
        "LocalBroadcastAddr": LOOPBACK, "LogLevel": 3})
    with open(settings, "w") as f:
        f.write(text)

    gateway = products.product(products.GATEWAY)
    certificate = products.certificate()
    identity = {"ProductID": gateway["product_id"], "ProductKey": gateway["product_key"],
                "CertificationID": certificate["cid"], "CertificationKey": certificate["ckey"],
                "DeviceSN": "SN-" + state["mac"]}
    if interface:
        identity["IfrName"] = interface[0]
    else:
        identity.update(IfrName="lo", GatewayMac=state["mac"])
    user = unpacked.path("/etc/zarni/user.ini")
    with open(user) as f:
        text = set_ini(f.read(), "User", identity)
    with open(user, "w") as f:
        f.write(text)

    configure_rilo(unpacked, state, interface, packaged)

    unpacked.make_directories(unpacked.unit("qhb"))
    marker = unpacked.path("/var/lib/zarni/upgradeinfo.ini")
    with open(marker, "w") as f:
        f.write("[QHB]\nUpgradeState = 1\nTargetVersion = 5\n")


def configure_rilo(unpacked, state, interface, settings):
    """The packaged rilo.conf, which names qhb's packaged broker port, with
    the test's port, the platform's CA and this box's interface; its folders
    moved under root as the command line is."""
    path = unpacked.path("/etc/zarni/rilo.conf")
    with open(path) as f:
        text = f.read()
    assert "PTPServerPort = 23883" in settings and "LINKGW_PORT = 23883" in text
    for folder in ("/var/lib/zarni/", "/var/log/zarni/"):
        text = text.replace(" " + folder, " " + unpacked.path(folder))
    text = set_ini(text, "COMMON", {"LINKGW_PORT": state["ptp_port"], "CACertFile": state["ca_file"],
                                    "IfrName": interface[0] if interface else "lo"})
    with open(path, "w") as f:
        f.write(text)


def log_text(box, path):
    try:
        with open(box["root"].path(path), errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def gateway_log(box):
    return log_text(box, "/var/log/zarni/logs/gateway.log")


def cloud_subscribed(box, topic):
    """True once the platform's broker has acknowledged the gateway's
    subscription of topic: the broker acknowledges a client's subscriptions
    in the order they were made, one acknowledgement each."""
    requests = acks = 0
    wanted = None
    for line in gateway_log(box).splitlines():
        if "ZarniMQTTClient 1001 subscribing " in line:
            requests += 1
            if wanted is None and line.endswith("subscribing topic " + topic):
                wanted = requests
        elif "ZarniMQTTClient 1001 subscribe " in line and line.endswith(" succeed."):
            acks += 1
    return wanted is not None and acks >= wanted


def light(box):
    def online():
        for device in box["platform"].devices():
            if (device.get("mac", "").upper() == LIGHT_SN and device.get("gateway_id") == box["gateway"]["device_id"]
                    and device["online"]):
                return device
        return None
    device = wait_until(online, 60, what="the hub's light online at the platform")
    # A command sent before that would rightly be lost.
    wait_until(lambda: cloud_subscribed(box, "$7/%d" % device["device_id"]), 30,
               what="the light's set topic subscribed")
    # The gateway fetches the template once the device is online; a set that
    # comes before it names datapoints the gateway cannot read yet, and is
    # rightly refused.
    wait_until(lambda: ":%s got datapoint info" % LIGHT_SN in gateway_log(box), 30,
               what="the light's datapoint template")
    return device


def test_units_run_the_programs_as_the_service_user(box):
    unpacked = box["root"]
    supervisor = box["qhb"]
    working = wait_until(lambda: children_of(supervisor.pid), 10, what="the working process")
    with open(unpacked.path("/run/zarni/qhb/zarni_mosquitto.pid")) as f:
        broker = int(f.read().strip())
    for pid in [supervisor.pid, box["adapter"].pid, box["rilo"].pid, broker] + working:
        assert owner_of(pid) == (unpacked.uid, unpacked.uid), pid


def test_local_udp_port_is_held_by_the_service_user_and_serves_apps(box):
    port = box["udp_port"]
    assert port > 1024
    wait_until(lambda: udp_port_bound(port, owner_uid=box["root"].uid), 30,
               what="UDP port %d bound by uid %d" % (port, box["root"].uid))
    with AppSet() as apps:
        app = apps.add_app(hub_port=port, broadcast=LOOPBACK)
        app.start_discovery()
        info = app.wait_info(timeout=30)
    assert info["mac"] == box["mac"].upper()


def test_hub_light_switched_from_the_platform(box):
    device = light(box)
    hub = box["hub"]
    state = next(c["status"] for d in hub.home()["devices"] for c in d["channels"] if c["nodeid"] == LIGHT_NODE)
    wanted = state != "ON"
    answer = box["platform"].send_set(device["device_id"], [{"index": 1, "type": 1, "value": wanted}])
    assert answer["answered"] and answer["answer"]["result"] == 0, answer
    switch = hub.wait_request("SWITCH", timeout=15)[-1]
    assert (switch["nodeid"], switch["arg"]) == (LIGHT_NODE, "ON" if wanted else "OFF")


def stored_scenes(box):
    database = box["root"].path("/var/lib/zarni/rilo.db")
    if not os.path.exists(database):
        return []
    with sqlite3.connect(database) as db:
        if not db.execute("SELECT 1 FROM sqlite_master WHERE type='table' AND name='PRODUCTS'").fetchone():
            return []
        return [row[0] for row in db.execute("SELECT scene_id FROM PRODUCTS")]


def rilo_log(box):
    return log_text(box, "/var/log/zarni/rilo.log")


def test_rilo_fetches_the_platforms_scenes_with_the_token_from_qhb(box):
    # The scene list answers only a token the platform gave out, and rilo
    # has none but the one qhb passes on over its local broker.
    wait_until(lambda: stored_scenes(box) == [SCENE_ID], 60, what="the platform's scene in rilo.db")
    log = rilo_log(box)
    assert "broker 127.0.0.1:%d, client id rilo_sep" % box["ptp_port"] in log
    assert "SEP recv get config result message:" in log
    assert "Send QHB config message:" in gateway_log(box)


def test_completed_upgrade_taken_from_the_state_folder(box):
    with open(box["root"].path("/etc/zarni/settings.ini")) as f:
        assert "FirmwareVer = 5" in f.read()
    assert "Need Report Version Upgrade,old ver:3;new ver:5" in gateway_log(box)


def test_files_stay_in_the_package_folders(box):
    light(box)
    unpacked = box["root"]
    # The adapter's room on the hub, recorded once the hub has made it.
    wait_until(lambda: os.path.exists(unpacked.path("/var/lib/zarni/rq_hwroomid.json")), 15,
               what="the adapter's room record")
    wait_until(lambda: stored_scenes(box), 60, what="the platform's scene in rilo.db")
    written = unpacked.written()
    assert {"var/lib/zarni/db/core.db", "var/lib/zarni/rilo.db", "var/log/zarni/rilo.log", "var/log/zarni/logs/gateway.log", "run/zarni/qhb/.qhb.pid",
            "run/zarni/qhb/zarni_fifo"} <= written, sorted(written)
    # The test's own files: the programs' output and the upgrade marker.
    ours = {"qhb.out", "tarvomelora.out", "rilo.out", "var/lib/zarni/upgradeinfo.ini"}
    outside = [name for name in written - ours if not name.startswith(Unpacked.WRITABLE)]
    assert outside == []
    # Of the configuration only settings.ini changes, by the upgrade above.
    assert [name for name in written if name.startswith("etc/")] == []


def test_units_stop_cleanly(box):
    """What systemd counts as a clean stop: exit status 0 or death by the
    SIGTERM it sent, with every process of the unit gone (the working
    process and the broker with the supervisor). Runs last: the programs
    are gone after it."""
    unpacked = box["root"]
    scenes, adapter, supervisor = box.pop("rilo"), box.pop("adapter"), box.pop("qhb")
    assert unpacked.stop(scenes) == 0
    assert unpacked.stop(adapter) == 0
    assert unpacked.stop(supervisor) == -signal.SIGTERM
