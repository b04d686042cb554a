"""Latency of the typical request: from the platform's publish of a switch
command ("$7") to the hub service stand-in's receipt of the "SWITCH" request,
through qhb, the local broker and tarvomelora. Baseline, in the same run: a
message of the same size published by the platform stand-in the same way and
relayed by two bare MQTT clients through the same two brokers (the cloud
broker over TLS, then qhb's local broker).

    /usr/bin/python3 bench/e2e/bench_e2e_latency.py [--count N]
"""

import argparse
import json
import os
import ssl
import threading
import time

import paho.mqtt.client as mqtt

from e2e_bench import ONE_GANG, Bench, report, summary_ms, wait_until
from tools.platform.zarni_platform.catalog import product_password

# Commands to one switch are paced 100 ms apart by the adapter; leave room.
SPACING_S = 0.25


def product_login(platform_dir, product_id):
    with open(os.path.join(platform_dir, "products.json"), encoding="utf-8") as f:
        products = {p["product_id"]: p for p in json.load(f)["products"]}
    return product_id, product_password(product_id, products[product_id]["product_key"])


class Relay:
    """Two bare clients: one on the cloud broker that republishes every
    message to the local broker, one on the local broker that notes when
    each arrives."""

    def __init__(self, platform, login, local_port):
        self.arrivals = {}
        self._arrived = threading.Condition()
        self.local_out = self._client("relay-out")
        self.local_out.connect("127.0.0.1", local_port)
        self.local_out.loop_start()
        self.sink = self._client("relay-sink")
        self.sink.on_message = self._on_sink
        self.sink.connect("127.0.0.1", local_port)
        self.sink.subscribe("$zarni/bench/#", 1)
        self.sink.loop_start()
        self.cloud_in = self._client("relay-in")
        self.cloud_in.username_pw_set(*login)
        self.cloud_in.tls_set(ca_certs=platform.ca_file, cert_reqs=ssl.CERT_REQUIRED)
        self.cloud_in.on_message = lambda _c, _u, m: self.local_out.publish("$zarni/bench/" + m.topic.rsplit("/", 1)[1],
                                                                          m.payload, qos=1)
        self.cloud_in.connect("localhost", platform.mqtt_tls_port)
        self.cloud_in.subscribe("bench/#", 1)
        self.cloud_in.loop_start()
        time.sleep(1)

    @staticmethod
    def _client(name):
        return mqtt.Client("%s-%d" % (name, os.getpid()))

    def _on_sink(self, _client, _userdata, message):
        with self._arrived:
            self.arrivals[message.topic.rsplit("/", 1)[1]] = time.time()
            self._arrived.notify_all()

    def wait(self, key, timeout=10):
        with self._arrived:
            if not self._arrived.wait_for(lambda: key in self.arrivals, timeout):
                raise TimeoutError("relayed message %s never arrived" % key)
            return self.arrivals[key]

    def close(self):
        for client in (self.cloud_in, self.sink, self.local_out):
            client.loop_stop()
            client.disconnect()


def set_payload_size(platform, since):
    sets = platform.received(prefix="$7", direction="out", since=since)
    return len(sets[-1].payload) if sets else 32


def measure_system(bench, device, node, count):
    platform, hub = bench.platform, bench.box.hub
    latencies = []
    state = bench.box.switch_state(node)
    for _ in range(count):
        state = not state
        since_hub = hub.requests()[-1]["seq"]
        since = platform.last_seq()
        platform.send_set(device["device_id"], [{"index": 1, "type": 1, "value": state}], timeout=10)
        sent = platform.received(prefix="$7", direction="out", since=since)[0].time
        request = hub.wait_request("SWITCH", since=since_hub, timeout=10)[0]
        latencies.append(request["wall"] - sent)
        time.sleep(SPACING_S)
    return latencies


def measure_baseline(bench, size, count):
    platform = bench.platform
    login = product_login(os.path.join(bench.dir, "platform"), ONE_GANG)
    relay = Relay(platform, login, bench.box.qhb.ptp_port)
    latencies = []
    try:
        for i in range(count):
            key = "m%d" % i
            since = platform.last_seq()
            platform.send_raw("bench/%s" % key, os.urandom(size), qos=1)
            sent = wait_until(lambda: platform.received(topic="bench/%s" % key, direction="out", since=since),
                              5, step=0.002, what="the baseline publish record")[0].time
            latencies.append(relay.wait(key) - sent)
            time.sleep(SPACING_S)
    finally:
        relay.close()
    return latencies


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=100)
    args = parser.parse_args()
    with Bench("latency", 1) as bench:
        node, sn = bench.nodes[0]
        device = bench.wait_all_online()[sn]
        since = bench.platform.last_seq()
        measure_system(bench, device, node, 5)
        size = set_payload_size(bench.platform, since)
        system, baseline = [], []
        # Alternate rounds so that load from elsewhere falls on both alike.
        for _ in range(4):
            system += measure_system(bench, device, node, args.count // 4)
            baseline += measure_baseline(bench, size, args.count // 4)
    figures = {"system": summary_ms(system), "baseline": summary_ms(baseline), "payload_bytes": size}
    figures["median_over_baseline_ms"] = round(figures["system"]["median_ms"] - figures["baseline"]["median_ms"], 3)
    report("e2e_latency", figures, bench)


if __name__ == "__main__":
    main()
