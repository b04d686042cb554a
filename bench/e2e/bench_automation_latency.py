"""Latency of a local automation: from a scripted plug-in's change of device
A to its receipt of the trigger's "/device/set" for device B, through qhb,
the trigger engine stand-in and qhb again, with 200 and with 1,000 triggers
(the others watch other devices). The engine stand-in's own share (its
receipt of the datapoint update to its execute request, which grows with the
triggers it evaluates) is reported apart, and the chain without it.
Baseline, in the same run: the same trigger's execute request sent straight
by the engine, to the receipt of the set.

    /usr/bin/python3 bench/e2e/bench_automation_latency.py [--count N]
"""

import argparse
import json
import os
import sys
import tempfile
import threading
import time

from e2e_bench import report, summary_ms, wait_until

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "system", "plugin"))
sys.path.insert(0, os.path.join(ROOT, "tests", "system", "automation"))

from automation_client import (TRIGGER_ADD_AND_LINK, Relay, datapoint_action, frame, linkage_condition,  # noqa: E402
                               trigger_body, u8)
from plugin_client import PluginClient, device  # noqa: E402
from tools.harness.qhb_process import Qhb  # noqa: E402
from tools.platform import products  # noqa: E402
from tools.platform.zarni_platform import protocol  # noqa: E402
from tools.platform.zarni_platform.client_api import PlatformStandin  # noqa: E402
from tools.trigger_engine.engine import TriggerEngine  # noqa: E402

ONE_GANG = products.product_id(products.ONE_GANG)
LAMP_A, LAMP_B, LAMP_C = "00158D00E0A1", "00158D00E0B2", "00158D00E0C3"
BOOL = protocol.DP_BOOL


class TimedPlugin(PluginClient):
    """Notes when each "/device/set" arrives."""

    def __init__(self, port):
        self.sets = []
        self.arrived = threading.Condition()
        super().__init__(port, client_id="bench-plugin")

    def _on_message(self, client, userdata, message):
        if message.topic.endswith("/device/set"):
            with self.arrived:
                self.sets.append((time.monotonic(), json.loads(message.payload)))
                self.arrived.notify_all()
        super()._on_message(client, userdata, message)

    def wait_set(self, count, timeout=10):
        with self.arrived:
            if not self.arrived.wait_for(lambda: len(self.sets) >= count, timeout):
                raise AssertionError("no set")
            return self.sets[count - 1]


def add_triggers(relay, bodies):
    for at in range(0, len(bodies), 250):
        chunk = bodies[at:at + 250]
        answer = relay.ask(TRIGGER_ADD_AND_LINK, u8(0) + u8(len(chunk)) + b"".join(frame(1, b) for b in chunk),
                           timeout=120)
        assert answer[:2] == b"\x00" + bytes([len(chunk)]), answer[:2]


def sync(plugin, value):
    plugin.send("hub", "/device/sync", {"devices": [{"product_id": ONE_GANG, "mac": LAMP_A,
                                                    "datapoints": [{"index": 1, "value": value}]}]})


def measure(plugin, engine, trigger_id, count):
    chain, engine_share, direct = [], [], []
    for _ in range(count):
        sync(plugin, False)
        time.sleep(0.05)
        done = len(plugin.sets)
        since = engine.last_seq()
        start = time.monotonic()
        sync(plugin, True)
        arrived, _ = plugin.wait_set(done + 1)
        chain.append(arrived - start)
        records = engine.records(since=since)
        heard = next(r["time"] for r in records if r["topic"].endswith("datapoint/update") and LAMP_A in r["payload"]
                     and "true" in r["payload"])
        sent = next(r["time"] for r in records if r["topic"].endswith("/execute"))
        engine_share.append(sent - heard)
        time.sleep(0.05)
        done = len(plugin.sets)
        start = time.monotonic()
        engine.execute(trigger_id)
        arrived, _ = plugin.wait_set(done + 1)
        direct.append(arrived - start)
    without_engine = [whole - share for whole, share in zip(chain, engine_share)]
    return {"chain": summary_ms(chain), "engine_share": summary_ms(engine_share),
            "chain_without_engine": summary_ms(without_engine), "direct_execute": summary_ms(direct)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=50)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="bench-automation-")
    platform = PlatformStandin.start(os.path.join(work, "platform"))
    qhb = Qhb(os.path.join(work, "qhb"), platform, mac="E1B2C3D4E5B7").start()
    try:
        record = platform.wait_online(mac="E1B2C3D4E5B7", timeout=60)
        relay = Relay(platform, record["device_id"])
        relay.wait_ready()
        plugin = TimedPlugin(qhb.ptp_port)
        plugin.keep_alive_every("hub", 30)
        plugin.wait_heard("hub", "/devices_public")
        plugin.send("hub", "/devices", {"devices": [device(ONE_GANG, m) for m in (LAMP_A, LAMP_B, LAMP_C)]})
        for mac in (LAMP_A, LAMP_B, LAMP_C):
            platform.wait_online(mac=mac, timeout=60)
            qhb.wait_log("ZarniSubDevice %s:%s got datapoint info" % (ONE_GANG, mac), timeout=60)
        engine = TriggerEngine("127.0.0.1", qhb.ptp_port).start()
        condition = linkage_condition(LAMP_A, ONE_GANG, 0, (1, BOOL, True))
        action = datapoint_action(LAMP_B, ONE_GANG, (1, BOOL, True))
        add_triggers(relay, [trigger_body("measured", conditions=[condition], actions=[action])])
        trigger_id = wait_until(lambda: next((i for i, t in engine.triggers().items() if t["name"] == "measured"),
                                             None), 10)
        figures = {}
        for total in (200, 1000):
            have = len(engine.triggers())
            others = [trigger_body("other %d" % i, conditions=[linkage_condition(LAMP_C, ONE_GANG, 1, (1, BOOL, 0))],
                                   actions=[datapoint_action(LAMP_C, ONE_GANG, (1, BOOL, False))])
                      for i in range(have, total)]
            add_triggers(relay, others)
            wait_until(lambda: len(engine.triggers()) >= total, 60)
            figures["%d_triggers" % total] = measure(plugin, engine, trigger_id, args.count)
        for part in ("chain", "chain_without_engine", "direct_execute"):
            small, large = figures["200_triggers"][part], figures["1000_triggers"][part]
            figures["%s_median_ratio_1000_to_200" % part] = round(large["median_ms"] / small["median_ms"], 3)
        figures["engine_errors"] = engine.errors()
        engine.stop()
        plugin.close()
        report("automation_latency", figures)
    finally:
        qhb.stop()
        qhb.remove()
        platform.stop()


if __name__ == "__main__":
    main()
