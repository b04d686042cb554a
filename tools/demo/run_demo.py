"""The whole system on one machine: the platform stand-in, the hub service
stand-in with a small home, qhb, tarvomelora and rilo. Shows the gateway and
the hub's devices coming online, runs a scene of the platform (a switch
pressed at the wall turns another light off), then switches a light from the
platform and shows the hub request and the report that follow. Then a phone
app on the LAN (the app stand-in) pairs with qhb, opens an encrypted session,
lists the sub-devices and switches the light through a sub-device session,
and the hub request, the report and the app's sync follow. Runs until Ctrl-C
(or, with --once, stops after that), then stops everything it started and
says where the logs are. Each run starts afresh: the previous run's folders in
the work folder, its logs and stores, are removed first.

    /usr/bin/python3 -m tools.demo.run_demo [--workdir DIR] [--home FILE] [--once]
"""

import argparse
import os
import shutil
import signal
import sys
import time

from tools.app.app_client import LOG_FILE, AppStandin
from tools.app.app_standin import RECORD_FILE
from tools.app.local_topics import DATAPOINT_SYNC, GW_SUBDEVICE_OPERATION_RESULT
from tools.common.net import free_port
from tools.common.process import TOP
from tools.harness.qhb_process import wait_until
from tools.harness.rilo_process import Rilo
from tools.harness.zarni_system import (ONE_GANG, SMALL_HOME, TWO_GANG, Adapter, Platform, System,
                                        mac_to_sn)
LIGHT_NODE = "101"
LIGHT_SN = "00124B001CD50001"
# The bedroom's two-gang switch: its first channel starts the demo's scene.
BEDROOM_NODE = "102"
BEDROOM_SN = "00124B001CD50002"
SCENE_ID = "good-night"

# Lines of the logs worth showing while the demo runs.
WATCHED_QHB = ("Online Suc", "Online Error", "disconnect from cloud", "reconnect to server", "new client:",
               "SubDevice", "ERROR")
WATCHED_ADAPTER = ("login", "Login", "SWITCH", "error", "ERROR")


class DemoFailed(Exception):
    pass


def step(text):
    print("==> " + text, flush=True)


def detail(text):
    print("    " + text, flush=True)


def wait_for(what, action):
    try:
        return action()
    except Exception as exc:  # noqa: BLE001 - every failure is told the same way
        raise DemoFailed("%s: %s" % (what, exc)) from exc


def hub_devices(home_file):
    import json
    with open(home_file, encoding="utf-8") as f:
        home = json.load(f)
    return [(mac_to_sn(d["mac"]), d["product_id"], d["channels"][0]["name"]) for d in home["devices"]]


def start_box(box):
    step("starting the hub service stand-in (the vendor's control service)")
    box.hub.start()
    detail("hub service on 127.0.0.1:%d" % box.hub.port)

    step("starting qhb (gateway daemon with its local broker)")
    gateway = wait_for("the gateway did not come online at the platform", lambda: box.start_qhb(timeout=60))
    detail("gateway %s ONLINE at the platform as device %d" % (box.mac, gateway["device_id"]))
    detail("local broker for plug-ins on 127.0.0.1:%d" % box.qhb.ptp_port)

    step("starting tarvomelora (the hub adapter, a plug-in of qhb)")
    box.adapter = Adapter(os.path.join(box.root, "adapter"), box.mac, box.qhb.ptp_port, box.hub.port)
    wait_for("the adapter did not log in at the hub and reach qhb", lambda: box.start_adapter(timeout=60))
    detail("adapter logged in at the hub and keeps alive with qhb")


def show_devices_online(box, home_file):
    step("waiting for the hub's devices to come online at the platform")
    missing = []
    deadline = time.monotonic() + 90
    for sn, hub_product, name in hub_devices(home_file):
        try:
            device = box.wait_subdevice_online(sn, timeout=max(1.0, deadline - time.monotonic()))
            detail("%-18s hub product %-5s -> platform device %-4d product %s (%s)"
                   % (sn, hub_product, device["device_id"], device["product_id"], name))
        except Exception:  # noqa: BLE001 - the rest are still shown
            missing.append(sn)
            detail("%-18s hub product %-5s did NOT come online" % (sn, hub_product))
    if missing:
        raise DemoFailed("%d device(s) never came online: %s" % (len(missing), ", ".join(missing)))


def good_night_scene(bedroom, light):
    """The bedroom's first light switched on turns the living-room light off,
    run by rilo on the gateway whether or not the platform is reachable."""
    return {"id": SCENE_ID, "name": "good night", "status": 1, "exec_mode": "edge",
            "triggers": [{"type": "tml", "xnms": "sensor", "product_id": TWO_GANG,
                          "thing_id": str(bedroom["device_id"]), "event": "attribute_report",
                          "extra": {"condition": [{"field": "PowerSwitch_1", "compare_value": "true",
                                                   "compare_type": "="}]}}],
            "conditions": {"type": "and", "list": []},
            "actions": {"exec": "all", "list": [
                {"type": "invoke_service", "xnms": "plug", "product_id": ONE_GANG,
                 "thing_id": str(light["device_id"]), "service": "device_attribute_set_service",
                 "input": {"PowerSwitch": "false"}}]}}


def start_rilo(box, platform):
    bedroom, light = box.subdevice(BEDROOM_SN), box.subdevice(LIGHT_SN)
    # The scene's set needs the light's datapoints at the gateway.
    for sn in (BEDROOM_SN, LIGHT_SN):
        wait_for("the gateway never got the datapoints of %s" % sn,
                 lambda: box.qhb.wait_log(":%s got datapoint info" % sn, timeout=30))
    step("the platform holds a scene: bedroom light 1 ON -> living-room light OFF")
    platform.set_scenes([good_night_scene(bedroom, light)])
    step("starting rilo (the scene engine, on qhb's local broker)")
    rilo = Rilo(os.path.join(box.root, "rilo"), box.qhb.ptp_port, platform.api_base, platform.ca_file)
    wait_for("rilo did not start", rilo.start)
    wait_for("rilo did not fetch the platform's scene with qhb's token",
             lambda: rilo.wait_log("PublishEvent E_EVENT_GOT_PRODUCT_SCENE_INFO scene_id: " + SCENE_ID, timeout=30))
    detail("rilo got its token from qhb and the scene %r from the platform" % SCENE_ID)
    return rilo


def run_scene(box):
    # From the home's first state: the bedroom light off, the living-room light on.
    if box.switch_state(BEDROOM_NODE):
        box.hub.press(BEDROOM_NODE, "OFF")
    if not box.switch_state(LIGHT_NODE):
        box.hub.press(LIGHT_NODE, "ON")
    since = box.hub.requests()[-1]["seq"]
    step("bedroom light 1 switched ON at the wall")
    box.hub.press(BEDROOM_NODE, "ON")
    request = wait_for("the scene did not switch the living-room light",
                       lambda: next(r for r in box.hub.wait_request("SWITCH", since=since, timeout=15)
                                    if r["nodeid"] == LIGHT_NODE))
    detail("hub -> adapter -> qhb -> rilo: PowerSwitch_1 = true matches the scene %r" % SCENE_ID)
    detail("rilo -> qhb -> adapter -> hub: %s node %s arg %s" % (request["opcode"], request["nodeid"], request["arg"]))
    # rilo runs the scene on every report of the bedroom light that matches,
    # not only on a change, and the gateway reports the whole home again when
    # an app lists the devices: back OFF, the later steps keep their light.
    step("bedroom light 1 switched OFF again at the wall")
    box.hub.press(BEDROOM_NODE, "OFF")
    wait_for("the bedroom light's OFF was not reported to the platform",
             lambda: box.wait_reported(box.subdevice(BEDROOM_SN)["device_id"], 1, False, timeout=15))
    detail("hub -> adapter -> qhb -> platform: PowerSwitch_1 = false; the scene no longer matches")


def switch_light(box):
    light = box.subdevice(LIGHT_SN)
    was_on = box.switch_state(LIGHT_NODE)
    want = not was_on
    step("the platform switches the living-room light %s" % ("ON" if want else "OFF"))
    # A command published before the gateway listens for the device is lost.
    wait_for("the gateway never subscribed the light's commands",
             lambda: box.qhb.wait_log("subscribing topic $7/%d" % light["device_id"], timeout=15))
    # Nor can it apply a command before it has the product's datapoints.
    wait_for("the gateway never got the light's datapoints",
             lambda: box.qhb.wait_log(":%s got datapoint info" % LIGHT_SN, timeout=30))
    since = box.hub.requests()[-1]["seq"]
    reports = box.platform.last_seq()
    answer = box.platform.send_set(light["device_id"], [{"index": 1, "type": 1, "value": want}], timeout=10)
    if not answer["answered"] or answer["answer"]["result"] != 0:
        raise DemoFailed("the gateway did not accept the command: %r" % answer)
    detail("platform -> gateway  \"$7\" set datapoint 1 = %s; the gateway answered \"$8\" result 0" % want)
    request = wait_for("the hub got no SWITCH request",
                       lambda: box.hub.wait_request("SWITCH", since=since, timeout=15)[0])
    detail("adapter  -> hub      %s node %s arg %s" % (request["opcode"], request["nodeid"], request["arg"]))
    wait_for("the new state was not reported to the platform",
             lambda: box.wait_reported(light["device_id"], 1, want, timeout=15))
    report = box.platform.received(topic="$6/%d" % box.gateway["device_id"], since=reports) or \
        box.platform.received(prefix="$6", since=reports)
    detail("gateway  -> platform \"$6\" report: datapoint 1 = %s (%d report message(s))" % (want, len(report)))


def start_app_standin(app_dir, udp_port):
    step("starting the LAN app stand-in (a phone app on the home network)")
    return wait_for("the app stand-in did not start",
                    lambda: AppStandin.start(app_dir, hub_port=udp_port, broadcast="127.0.0.1", interval=0.2))


def connect_app(standin, udp_port):
    """The app advertises itself until qhb's local service connects to it,
    then pairs and opens an encrypted session, as a new phone does on its
    first start."""
    app = standin.app("app1")
    detail("app on UDP port %d advertises itself towards qhb's local service on port %d" % (app.port, udp_port))
    app.discovery(True)
    wait_for("qhb never connected to the app", lambda: app.wait_connected(timeout=20))
    app.discovery(False)
    info = wait_for("qhb never told the app who it is", lambda: app.wait_info(timeout=20))
    detail("qhb connected to the app over MQTT-SN and named itself: gateway %s, device %s, protocol version %s"
           % (info.get("mac"), info.get("device_id"), info.get("protocol_version")))
    step("the app pairs with the gateway and opens an encrypted session")
    pairing = wait_for("the gateway refused the pairing", app.pair)
    detail("paired after a key agreement: the gateway handed out pairing id %s" % pairing["pairing_id"])
    session = wait_for("the gateway refused the session", app.open_session)
    detail("session %s: every request and answer from now on is AES-encrypted under its key" % session["id"])
    return app


def app_lists_devices(app, home_file):
    """The device list holds the sub-devices paired with the app: it searches
    the gateway's sub-devices and pairs each. The adapter hands the gateway no
    names, so the app names them as the home's owner would, from the hub's
    names, and reads them back with the list."""
    step("the app searches the gateway's sub-devices (request 18) and pairs each with itself (request 20)")
    found = wait_for("the gateway did not answer the search", lambda: app.search_devices(flag=1))
    names = {sn: name for sn, _, name in hub_devices(home_file)}
    for device in found["devices"]:
        mac, product = device["mac"], device["product_id"]
        paired = wait_for("the gateway did not answer the pairing of %s" % mac, lambda: app.pair_device(mac, product))
        if paired["result"] != 0:
            raise DemoFailed("the gateway refused to pair %s: result %d" % (mac, paired["result"]))
        if mac in names:
            named = wait_for("the gateway did not answer the naming of %s" % mac,
                             lambda: app.set_device_name(mac, product, names[mac]))
            if named["result"] != 0:
                raise DemoFailed("the gateway refused to name %s: result %d" % (mac, named["result"]))
    detail("%d sub-device(s) found, paired with the app and named (attribute set request 28)" % len(found["devices"]))
    step("the app lists its sub-devices (device list request 33, encrypted answer 34)")
    listed = wait_for("the gateway did not answer the device list", app.list_devices)
    if listed["result"] != 0 or not listed["devices"]:
        raise DemoFailed("the device list answered result %d with %d device(s)"
                         % (listed["result"], len(listed["devices"])))
    detail("%-18s %-34s %-7s %s" % ("MAC", "product", "online", "name (attribute get request 26)"))
    for device in listed["devices"]:
        mac, product = device["mac"], device["product_id"]
        got = wait_for("the gateway did not answer the name of %s" % mac, lambda: app.get_attribute(mac, product))
        name = next((a["name"] for a in got.get("attributes", ()) if a["id"] == 1), "")
        detail("%-18s %-34s %-7s %s" % (mac, product, "yes" if device["state"] == 1 else "no", name or "-"))
    return listed["devices"]


def app_switches_light(box, app, listed):
    """A sub-device session is the app's own encrypted channel to one
    sub-device: the light is switched through it, not through the cloud."""
    light = next((d for d in listed if d["mac"] == LIGHT_SN), None)
    if light is None:
        raise DemoFailed("the app's device list lacks the living-room light %s" % LIGHT_SN)
    step("the app opens a sub-device session with the living-room light (handshake request 22)")
    shaken = wait_for("the gateway did not answer the handshake",
                      lambda: app.handshake_device(light["mac"], light["product_id"]))
    if shaken["result"] != 0:
        raise DemoFailed("the gateway refused the handshake with the light: result %d" % shaken["result"])
    session = shaken["subsession"]["id"]
    detail("sub-device session %s with %s: its own key and its own device topics" % (session, light["mac"]))
    want = not box.switch_state(LIGHT_NODE)
    step("the app switches the living-room light %s through that session" % ("ON" if want else "OFF"))
    since = box.hub.requests()[-1]["seq"]
    reports = box.platform.last_seq()
    heard = app.call("last_seq")["seq"]
    answer = wait_for("the gateway did not answer the app's set",
                      lambda: app.subdevice_set_datapoints(session, [{"index": 1, "type": "bool", "value": want}]))
    if answer["result"] != 0:
        raise DemoFailed("the gateway did not accept the app's set: %r" % answer)
    detail("app      -> gateway  set datapoint 1 = %s in session %s; answered result 0" % (want, session))
    request = wait_for("the hub got no SWITCH request from the app's set",
                       lambda: box.hub.wait_request("SWITCH", since=since, timeout=15)[0])
    if (request["nodeid"], request["arg"]) != (LIGHT_NODE, "ON" if want else "OFF"):
        raise DemoFailed("the hub was asked for another switch than the app's: %r" % request)
    detail("adapter  -> hub      %s node %s arg %s" % (request["opcode"], request["nodeid"], request["arg"]))
    wait_for("the app's switch was not reported to the platform",
             lambda: box.wait_reported(light["device_id"], 1, want, timeout=15))
    report = box.platform.received(prefix="$6", since=reports)
    detail("gateway  -> platform \"$6\" report: datapoint 1 = %s (%d report message(s))" % (want, len(report)))
    wait_for("the app's session got no sync of the new state",
             lambda: wait_until(lambda: synced_value(app, session, heard, 1) == want, 15,
                                what="a sync of datapoint 1 = %s" % want))
    detail("gateway  -> app      sync in session %s: datapoint 1 = %s" % (session, want))


def synced_value(app, session, since, index):
    """The last value of a datapoint that the app's sub-device session got
    since a record, on the session's own sync topic or as an operation result
    (bool comes as a byte); None when none came."""
    value = None
    for frame in app.frames(since=since):
        if frame["topic_type"] == DATAPOINT_SYNC and frame.get("ident") == session:
            sync = frame["payload"]
        elif frame["topic_type"] == GW_SUBDEVICE_OPERATION_RESULT and is_sync_of(frame.get("parsed"), session):
            sync = frame["parsed"]["answer"]
        else:
            continue
        for point in sync.get("datapoints", ()):
            if point["index"] == index:
                value = bool(point["value"])
    return value


def is_sync_of(operation, session):
    """A sub-device operation result that carries a sync of that session."""
    return (operation is not None and operation.get("session_id", "").lower() == session
            and operation.get("packet_type") == DATAPOINT_SYNC)


def follow_logs(box, rilo):
    shown = {"qhb": len(box.qhb.log().splitlines()), "adapter": len(box.adapter.log().splitlines())}
    step("running; press Ctrl-C to stop")
    while True:
        for name, text, watched in (("qhb", box.qhb.log(), WATCHED_QHB),
                                    ("adapter", box.adapter.log(), WATCHED_ADAPTER)):
            lines = text.splitlines()
            for line in lines[shown[name]:]:
                if any(word in line for word in watched):
                    detail("[%s] %s" % (name, line.split("\t")[-1].strip()[:160]))
            shown[name] = len(lines)
        if not box.adapter.running():
            raise DemoFailed("tarvomelora stopped")
        if not rilo.running():
            raise DemoFailed("rilo stopped")
        time.sleep(1)


def tell_logs(box, platform_dir, rilo, standin):
    print("logs:")
    print("  qhb:          %s" % box.qhb.log_file)
    print("  supervisor:   %s" % os.path.join(box.qhb.root, "zarni_daemon.log"))
    print("  qhb console:  %s" % box.qhb.out_file)
    if box.adapter is not None:
        print("  tarvomelora:  %s" % box.adapter.log_file)
    if rilo is not None:
        print("  rilo:         %s" % rilo.log_file)
    print("  hub service:  %s" % box.hub.log_path)
    if standin is not None:
        print("  app stand-in: %s" % os.path.join(standin.workdir, LOG_FILE))
        print("  app records:  %s" % os.path.join(standin.workdir, RECORD_FILE))
    print("  platform:     %s" % os.path.join(platform_dir, "platform.log"))


def clear_previous_run(folders):
    """The waits for each program to be ready look for lines in its log, which
    a previous run's lines would answer at once: the bedroom light was pressed
    before rilo had its scene. Its stores (qhb's and rilo's databases, the
    app's pairing) would not start the home afresh either."""
    left = [folder for folder in folders if os.path.lexists(folder)]
    if not left:
        return
    step("removing the previous run's folders: %s" % ", ".join(left))
    for folder in left:
        try:
            shutil.rmtree(folder)
        except OSError as exc:
            raise DemoFailed("cannot remove the previous run's %s: %s" % (folder, exc)) from exc


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--workdir", default=os.path.join(TOP, "build", "demo"))
    parser.add_argument("--home", default=SMALL_HOME)
    parser.add_argument("--once", action="store_true",
                        help="stop after the scene and the light switched by the platform and by the app")
    args = parser.parse_args()
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, signal.default_int_handler)

    workdir = os.path.abspath(args.workdir)
    platform_dir = os.path.join(workdir, "platform")
    box_dir = os.path.join(workdir, "box")
    app_dir = os.path.join(workdir, "app")
    try:
        clear_previous_run([platform_dir, box_dir, app_dir])
    except DemoFailed as exc:
        print("\nDEMO FAILED: %s" % exc)
        return 1
    os.makedirs(workdir, exist_ok=True)
    # The local broker drops root and must still reach its files.
    os.chmod(workdir, 0o755)
    step("starting the platform stand-in (cloud MQTT over TLS and HTTPS API)")
    platform = Platform.start(platform_dir)
    detail("MQTT over TLS on port %d, HTTPS API at %s" % (platform.mqtt_tls_port, platform.api_base))
    udp_port = free_port()
    # qhb's local network service, where apps on the LAN find the gateway.
    box = System(box_dir, platform, home=args.home,
                 qhb_settings={"UseInner": 1, "LocalUdpPort": udp_port, "LocalBroadcastAddr": "127.0.0.1"})
    status = 0
    rilo = None
    standin = None
    try:
        start_box(box)
        show_devices_online(box, args.home)
        rilo = start_rilo(box, platform)
        run_scene(box)
        switch_light(box)
        standin = start_app_standin(app_dir, udp_port)
        app = connect_app(standin, udp_port)
        app_switches_light(box, app, app_lists_devices(app, args.home))
        if not args.once:
            detail("watch it work: tail -f %s %s %s" % (box.qhb.log_file, box.adapter.log_file, rilo.log_file))
            follow_logs(box, rilo)
    except KeyboardInterrupt:
        print("\nstopping...")
    except DemoFailed as exc:
        print("\nDEMO FAILED: %s" % exc)
        status = 1
    finally:
        if standin is not None:
            standin.stop()
        if rilo is not None:
            rilo.stop()
        box.stop()
        platform.stop()
        tell_logs(box, platform_dir, rilo, standin)
    return status


if __name__ == "__main__":
    sys.exit(main())
