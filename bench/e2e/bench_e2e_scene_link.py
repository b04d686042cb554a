"""The scene engine link end to end: a scripted plug-in's datapoint change
until the scripted scene engine holds the device update, and a set from the
engine until the plug-in holds "/device/set", median and p99 over 200
rounds each. Baseline in the same run, rounds alternating: two bare clients
relaying a message of the same size through qhb's local broker."""

import json
import os
import shutil
import sys
import tempfile
import threading
import time

import e2e_bench  # noqa: F401  (puts the source tree on the path)
import paho.mqtt.client as mqtt

from e2e_bench import Platform, report, summary_ms
from tests.system.plugin.plugin_client import PluginClient, device
from tests.system.scene_link.scene_link_support import start_online_gateway
from tools.harness.scene_engine_peer import SceneEnginePeer
from tools.platform import products

ROUNDS = 200
GATEWAY_MAC = "5CE1B2C3D4F0"
LAMP = "00158D00F1A1"
ONE_GANG = products.product_id(products.ONE_GANG)
RELAY_TOPIC = "bench/relay"


class TimedPlugin(PluginClient):
    """The scripted plug-in, telling a waiter the moment a set arrives."""

    def __init__(self, port):
        self.arrived = threading.Event()
        self.arrived_at = 0.0
        super().__init__(port, client_id="bench-plugin")

    def _on_message(self, client, userdata, message):
        super()._on_message(client, userdata, message)
        if message.topic.endswith("/device/set"):
            self.arrived_at = time.perf_counter()
            self.arrived.set()


class Relay:
    """Two bare clients of the local broker: one publishes, one receives."""

    def __init__(self, port):
        self.arrived = threading.Event()
        self.arrived_at = 0.0
        subscribed = threading.Event()
        self.receiver = mqtt.Client(client_id="bench-relay-in", protocol=mqtt.MQTTv311)
        self.receiver.on_connect = lambda c, *_: c.subscribe(RELAY_TOPIC, 0)
        self.receiver.on_subscribe = lambda *_: subscribed.set()
        self.receiver.on_message = self._on_message
        self.receiver.connect("127.0.0.1", port)
        self.receiver.loop_start()
        self.sender = mqtt.Client(client_id="bench-relay-out", protocol=mqtt.MQTTv311)
        self.sender.connect("127.0.0.1", port)
        self.sender.loop_start()
        if not subscribed.wait(10):
            raise RuntimeError("the relay did not subscribe")

    def _on_message(self, *_):
        self.arrived_at = time.perf_counter()
        self.arrived.set()

    def round(self, size):
        self.arrived.clear()
        start = time.perf_counter()
        self.sender.publish(RELAY_TOPIC, b"x" * size, qos=0)
        if not self.arrived.wait(5):
            raise RuntimeError("the relay lost a message")
        return self.arrived_at - start

    def close(self):
        for client in (self.sender, self.receiver):
            client.loop_stop()
            client.disconnect()


def change_round(plugin, engine, value):
    """A change at the plug-in until the engine holds its device update."""
    message = {"mac": LAMP, "product_id": ONE_GANG, "state": 1,
               "datapoints": [{"name": "PowerSwitch", "value": value}]}
    count = len(engine.device_updates)
    start = time.perf_counter()
    plugin.send("hub", "/devicestatechange", message)
    engine.wait(lambda: len(engine.device_updates) > count, timeout=5, what="the device update")
    return time.perf_counter() - start, len(json.dumps(message))


def set_round(plugin, engine, lamp_id, value):
    """A set from the engine until the plug-in holds "/device/set"."""
    plugin.arrived.clear()
    updates = len(engine.device_updates)
    start = time.perf_counter()
    engine.send_set(lamp_id, ONE_GANG, {"PowerSwitch": value})
    if not plugin.arrived.wait(5):
        raise RuntimeError("the set did not reach the plug-in")
    elapsed = plugin.arrived_at - start
    # The set's own report reaches the engine before the next round starts.
    engine.wait(lambda: len(engine.device_updates) > updates, timeout=5, what="the set's report")
    return elapsed


def main():
    # Four clients' network threads share the interpreter: a thread woken by
    # a message would otherwise wait up to 5 ms for its turn, in the
    # measured path and the baseline alike.
    sys.setswitchinterval(0.0001)
    work = tempfile.mkdtemp(prefix="bench-scene-link-", dir="/tmp")
    os.chmod(work, 0o755)
    platform = Platform.start(os.path.join(work, "platform"))
    qhb = plugin = engine = relay = None
    try:
        qhb = start_online_gateway(os.path.join(work, "qhb"), platform, GATEWAY_MAC)
        plugin = TimedPlugin(qhb.ptp_port)
        plugin.keep_alive_every("hub", 30)
        plugin.wait_heard("hub", "/devices_public")
        plugin.send("hub", "/devices", {"devices": [device(ONE_GANG, LAMP)]})
        lamp_id = platform.wait_online(mac=LAMP, timeout=30)["device_id"]
        qhb.wait_log("ZarniSubDevice %s:%s got datapoint info" % (ONE_GANG, LAMP), timeout=30)
        engine = SceneEnginePeer(qhb.ptp_port)
        engine.wait_token_results(1)
        relay = Relay(qhb.ptp_port)
        set_size = len(json.dumps({"thing_id": lamp_id, "product_id": ONE_GANG, "time": int(time.time() * 1000),
                                   "attribute": {"PowerSwitch": "false"}}))
        changes, sets, change_baseline, set_baseline = [], [], [], []
        for i in range(ROUNDS):
            elapsed, size = change_round(plugin, engine, i % 2 == 0)
            changes.append(elapsed)
            change_baseline.append(relay.round(size))
            sets.append(set_round(plugin, engine, lamp_id, "true" if i % 2 else "false"))
            set_baseline.append(relay.round(set_size))
        report("scene_link", {
            "change_to_engine": summary_ms(changes),
            "change_baseline": summary_ms(change_baseline),
            "set_to_plugin": summary_ms(sets),
            "set_baseline": summary_ms(set_baseline),
        })
    finally:
        for client in (relay, engine, plugin):
            if client is not None:
                client.close()
        if qhb is not None:
            qhb.stop()
            qhb.remove()
        platform.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
