"""The whole system as processes, for system tests, benchmarks and demos: the
platform stand-in, the hub service stand-in, qhb and tarvomelora, each in a
folder of its own, on free loopback ports.

    with Platform(tmp / "platform") as platform:
        with System(tmp / "box", platform) as box:
            box.start()                      # everything up and linked
            dev = box.wait_subdevice_online("00124B001CD50001")
            ...

Everything started is stopped by `stop()` (also from a `with` block that ends
with an exception); `logs()` gathers what each process wrote.
"""

import json
import os
import subprocess
import sys
import threading
import time

import paho.mqtt.client as mqtt

from tools.common.net import free_port
from tools.common.process import end_process
from tools.harness.qhb_process import BINARY_DIR, Qhb, program_command, wait_until
from tools.hubservice.hubservice_client import HubService
from tools.platform import products
from tools.platform.zarni_platform.client_api import PlatformStandin

TARVOMELORA = os.path.join(BINARY_DIR, "adapter", "tarvomelora")
HOMES_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "hubservice", "homes")

GATEWAY_MAC = "A1B2C3D4E5F6"
HUB_ID = "RQ3A0C14E70021"
DEMO_HOME = os.path.join(HOMES_DIR, "demo.json")
SMALL_HOME = os.path.join(HOMES_DIR, "small.json")

ONE_GANG = products.product_id(products.ONE_GANG)
TWO_GANG = products.product_id(products.TWO_GANG)
THREE_GANG = products.product_id(products.THREE_GANG)


def write_products(path):
    """The default catalogue, which knows every platform product the adapter
    offers, with the templates built from the adapter's family table."""
    with open(path, "w", encoding="utf-8") as f:
        json.dump(products.catalogue(), f, ensure_ascii=False, indent=1)
    return path


class Platform:
    """The platform stand-in with a catalogue that knows the hub's products."""

    @staticmethod
    def start(work_dir, **ports):
        """ports: mqtt_port, mqtt_tls_port, https_port, control_port (0 or
        absent: free ones), to start a platform again where it was."""
        work_dir = os.path.abspath(str(work_dir))
        os.makedirs(work_dir, exist_ok=True)
        products = write_products(os.path.join(work_dir, "products.json"))
        return PlatformStandin.start(work_dir, products=products, **ports)


def mac_to_sn(mac):
    """The adapter's name of a hub MAC, which is also the sub-device's MAC."""
    return mac.replace(":", "").upper()


class Adapter:
    """tarvomelora under a root of its own, as the box would run it."""

    def __init__(self, root, gw_id, broker_port, hub_port, extra_args=()):
        self.root = os.path.abspath(str(root))
        self.gw_id = gw_id
        self.broker_port = broker_port
        self.hub_port = hub_port
        self.extra_args = list(extra_args)
        self.log_file = os.path.join(self.root, "adapter.log")
        self.process = None
        config = os.path.join(self.root, "home", "rq", "Lunet", "config")
        os.makedirs(os.path.join(self.root, "etc"), exist_ok=True)
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(self.root, "etc", "rq_ccuid"), "w") as f:
            f.write(HUB_ID + "\n")
        with open(os.path.join(config, "mq_config.json"), "w") as f:
            json.dump({"broker_addr": "tcp://127.0.0.1:%d" % broker_port, "log_level": "D", "req_queue_size": 100}, f)
        self.room_file = os.path.join(config, "rq_hwroomid.json")

    def command_line(self):
        return program_command(TARVOMELORA, "--root", self.root, "--gw-id", self.gw_id, "--broker",
                               "127.0.0.1:%d" % self.broker_port, "--hub-port", str(self.hub_port),
                               "--debug-port", str(free_port()), *self.extra_args)

    def start(self):
        with open(self.log_file, "ab") as out:
            self.process = subprocess.Popen(self.command_line(), stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT, start_new_session=True)
        return self

    def running(self):
        return self.process is not None and self.process.poll() is None

    def log(self):
        try:
            with open(self.log_file, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_log(self, text, count=1, timeout=15):
        return wait_until(lambda: self.log().count(text) >= count, timeout, what="%r x%d in the adapter log" % (text, count))

    def stop(self, timeout=10):
        """SIGTERM, then SIGKILL; the exit status, None when it never ran."""
        if self.process is None:
            return None
        process, self.process = self.process, None
        return end_process(process, timeout)


class LocalPeer:
    """A client of qhb's local broker, as a local app or the scene engine is:
    it hears the plug-in topics and can publish what the gateway would."""

    def __init__(self, port, topics=("$zarni/#",)):
        self._lock = threading.Lock()
        self.messages = []
        self._client = mqtt.Client("e2e-peer-%d-%d" % (os.getpid(), port))
        self._client.on_message = self._on_message
        self._client.on_connect = lambda client, *_: [client.subscribe(t, 0) for t in topics]
        self._client.connect("127.0.0.1", port, keepalive=30)
        self._client.loop_start()

    def _on_message(self, _client, _userdata, message):
        try:
            body = json.loads(message.payload.decode("utf-8"))
        except ValueError:
            body = None
        with self._lock:
            self.messages.append((message.topic, body))

    def mark(self):
        with self._lock:
            return len(self.messages)

    def received(self, suffix, since=0):
        with self._lock:
            return [body for topic, body in self.messages[since:] if topic.endswith(suffix)]

    def wait(self, suffix, match=lambda body: True, since=0, timeout=15):
        return wait_until(lambda: next((b for b in self.received(suffix, since) if match(b)), None), timeout,
                          what="%s on the local broker" % suffix)

    def publish(self, topic, body):
        self._client.publish(topic, json.dumps(body, separators=(",", ":")) + "\n", qos=0).wait_for_publish()

    def close(self):
        self._client.loop_stop()
        self._client.disconnect()


class System:
    """One box (hub service, qhb, tarvomelora) against a platform stand-in."""

    def __init__(self, root, platform, home=DEMO_HOME, mac=GATEWAY_MAC, qhb_settings=None):
        self.root = os.path.abspath(str(root))
        os.makedirs(self.root, exist_ok=True)
        self.platform = platform
        self.mac = mac
        self.hub = HubService(os.path.join(self.root, "hub"), home=home)
        self.qhb = Qhb(os.path.join(self.root, "qhb"), platform, mac=mac, extra_settings=qhb_settings)
        self.adapter = None
        self.gateway = None
        self._peers = []
        self._online_before = (None, {})

    # -- life cycle

    def start(self, timeout=40):
        """Starts everything and waits until it is linked: the gateway online
        at the platform, the adapter logged in at the hub and known to qhb."""
        # A platform shared with earlier boxes still shows their devices
        # online: only an online after this start counts for this box.
        self._online_before = (self.platform, {d["mac"].upper(): d["online_count"] for d in self.platform.devices()})
        try:
            self.hub.start()
            self.start_qhb(timeout)
            self.adapter = Adapter(os.path.join(self.root, "adapter"), self.mac, self.qhb.ptp_port, self.hub.port)
            self.start_adapter(timeout)
        except BaseException:
            self.stop()
            raise
        return self

    def start_qhb(self, timeout=40):
        since = self.platform.last_seq()
        self.qhb.start()
        self.gateway = self.platform.wait_online(mac=self.mac, timeout=timeout)
        # Cloud requests reach the gateway once it has subscribed them.
        self.platform.wait_received(topic="$3/%d" % self.gateway["device_id"], since=since, timeout=timeout)
        self.qhb.wait_log("Device Online Suc", timeout=timeout)
        return self.gateway

    def start_adapter(self, timeout=40):
        logins = self.hub.status()["logins"]
        seen = self.qhb.log_count("OnRecvPTPKeepAlive!!!! new client:%s" % self.mac)
        self.adapter.start()
        self.hub.wait_login(logins=logins + 1, timeout=timeout)
        self.qhb.wait_log("OnRecvPTPKeepAlive!!!! new client:%s" % self.mac, count=seen + 1, timeout=timeout)

    def local_peer(self):
        peer = LocalPeer(self.qhb.ptp_port)
        self._peers.append(peer)
        return peer

    def ptp_topic(self, suffix):
        """A topic of the gateway to the adapter."""
        return "$zarni/ptp/%s%s" % (self.mac, suffix)

    def stop(self):
        """Stops whatever runs, the adapter first; never raises."""
        for peer in self._peers:
            peer.close()
        self._peers = []
        for stop in (self._stop_adapter, self._stop_qhb, self._stop_hub):
            try:
                stop()
            except Exception as exc:  # noqa: BLE001 - the rest must still stop
                sys.stderr.write("stopping: %r\n" % exc)

    def _stop_adapter(self):
        if self.adapter is not None:
            self.adapter.stop()

    def _stop_qhb(self):
        self.qhb.stop()
        self.qhb.remove()

    def _stop_hub(self):
        self.hub.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # -- what the platform sees of the hub's devices

    def subdevice(self, sn):
        """The platform's record of a hub device (by its sn), or None."""
        for device in self.platform.devices():
            if device.get("mac", "").upper() == sn and device.get("gateway_id") == self.gateway["device_id"]:
                return device
        return None

    def wait_subdevice_online(self, sn, timeout=30):
        platform, counts = self._online_before
        before = counts.get(sn, 0) if platform is self.platform else 0

        def online_here():
            device = self.subdevice(sn)
            return device if device and device["online"] and device["online_count"] > before else None

        device = wait_until(online_here, timeout, what="device %s online at the platform" % sn)
        # The platform's commands reach the device once the gateway has
        # subscribed its set topic, which it does on the online answer.
        self.qhb.wait_log("subscribing topic $7/%d" % device["device_id"], timeout=timeout)
        return device

    def reported(self, device_id):
        """{index: value} of what the gateway has reported for a device."""
        return {dp["index"]: dp["value"] for dp in self.platform.device(device_id=device_id)["datapoints"]}

    def wait_reported(self, device_id, index, value, timeout=15):
        return wait_until(lambda: self.reported(device_id).get(index, object()) == value, timeout,
                          what="datapoint %d = %r of device %d at the platform" % (index, value, device_id))

    def switch_state(self, nodeid):
        """The hub's state of a switch channel: True for "ON"."""
        for device in self.hub.home()["devices"]:
            for channel in device["channels"]:
                if channel["nodeid"] == nodeid:
                    return channel["status"] == "ON"
        raise KeyError(nodeid)

    def datapoint_values(self, device_id, timeout=5):
        """{index: value} as the gateway answers a platform read."""
        read = self.platform.send_read(device_id, timeout=timeout)
        assert read["answered"] and read["answer"]["result"] == 0, read
        return {dp["index"]: dp["value"] for dp in read["answer"]["datapoints"]}

    # -- logs

    def logs(self):
        """Every process's log text, by name."""
        texts = {"qhb": self.qhb.log(), "hub": self.hub.log_text()}
        for name, path in (("qhb.out", self.qhb.out_file),
                           ("zarni_daemon", os.path.join(self.qhb.run_dir, "zarni_daemon.log"))):
            try:
                with open(path, errors="replace") as f:
                    texts[name] = f.read()
            except OSError:
                pass
        if self.adapter is not None:
            texts["adapter"] = self.adapter.log()
        return texts

    def log_report(self, tail=4000):
        return "\n".join("---- %s ----\n%s" % (name, text[-tail:]) for name, text in self.logs().items())


def wait_quiet_gap(seconds):
    """A pause that tests use between a fault and the check of its effect."""
    time.sleep(seconds)
