"""Report throughput: switch state changes pushed by the hub service
stand-in for 200 devices, through tarvomelora, the local broker and qhb, to
the platform stand-in's "$6" reports; every change must arrive. Baseline, in
the same run: the broker's own relay rate, messages of the report's size
published by a bare client over TLS to the cloud broker and counted by a
bare subscriber there.

    /usr/bin/python3 bench/e2e/bench_e2e_throughput.py [--devices N] [--rounds R]
"""

import argparse
import json
import os
import ssl
import threading
import time

import paho.mqtt.client as mqtt

from bench_e2e_latency import product_login
from e2e_bench import ONE_GANG, Bench, report, wait_until

FRAMES_PER_CHUNK = 200
WINDOW = 500


def switch_frames(nodes, state):
    text = "ON" if state else "OFF"
    return ["".join('!{"nodeid":"%s","opcode":"SWITCH","arg":"%s","status":"success"}$' % (node, text)
                    for node in nodes[i:i + FRAMES_PER_CHUNK])
            for i in range(0, len(nodes), FRAMES_PER_CHUNK)]


def total_reports(platform, ids):
    return sum(d["reports"] for d in platform.devices() if d["device_id"] in ids)


def measure_system(bench, devices, rounds, state):
    """Reports per second and whether every change arrived with its value;
    the rounds toggle every switch, starting from `state`."""
    platform, hub = bench.platform, bench.box.hub
    ids = {d["device_id"] for d in devices.values()}
    nodes = [node for node, _ in bench.nodes]
    before = total_reports(platform, ids)
    since = platform.last_seq()
    start = time.time()
    for _ in range(rounds):
        state = not state
        hub.send_raw(switch_frames(nodes, state), to_all=True)
    expected = len(nodes) * rounds
    wait_until(lambda: total_reports(platform, ids) - before >= expected, 120, step=0.2,
               what="%d reports at the platform" % expected)
    reports = platform.received(prefix="$6", since=since)
    elapsed = max(r.time for r in reports) - start
    final = all(d["datapoints"] and any(dp["index"] == 1 and dp["value"] == state for dp in d["datapoints"])
                for d in platform.devices() if d["device_id"] in ids)
    return {"reports": total_reports(platform, ids) - before, "expected": expected, "messages": len(reports),
            "seconds": round(elapsed, 3), "reports_per_s": round(expected / elapsed, 1),
            "final_state_ok": final}, state


def measure_baseline(bench, size, count):
    platform = bench.platform
    login = product_login(os.path.join(bench.dir, "platform"), ONE_GANG)
    got = {"n": 0, "last": 0.0}
    done = threading.Event()

    def on_message(_client, _userdata, _message):
        got["n"] += 1
        got["last"] = time.time()
        if got["n"] >= count:
            done.set()

    clients = []
    for name in ("sink", "source"):
        client = mqtt.Client("bench-%s-%d" % (name, os.getpid()))
        client.username_pw_set(*login)
        client.tls_set(ca_certs=platform.ca_file, cert_reqs=ssl.CERT_REQUIRED)
        client.max_inflight_messages_set(100)
        client.connect("localhost", platform.mqtt_tls_port)
        client.loop_start()
        clients.append(client)
    sink, source = clients
    sink.on_message = on_message
    sink.subscribe("bench/relay", 1)
    time.sleep(1)
    payload = os.urandom(size)
    start = time.time()
    for sent in range(count):
        # The broker drops QoS 1 messages beyond a subscriber's queue limit;
        # keep the window well inside it.
        while sent - got["n"] > WINDOW:
            time.sleep(0.0002)
        source.publish("bench/relay", payload, qos=1)
    done.wait(120)
    for client in clients:
        client.loop_stop()
        client.disconnect()
    elapsed = got["last"] - start
    return {"messages": got["n"], "expected": count, "seconds": round(elapsed, 3),
            "messages_per_s": round(got["n"] / elapsed, 1) if elapsed > 0 else None}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--devices", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=50)
    args = parser.parse_args()
    with Bench("throughput", args.devices) as bench:
        devices = bench.wait_all_online()
        _, state = measure_system(bench, devices, 1, False)
        since = bench.platform.last_seq()
        system, _ = measure_system(bench, devices, args.rounds, state)
        reports = bench.platform.received(prefix="$6", since=since)
        size = sorted(len(r.payload) for r in reports)[len(reports) // 2]
        baseline = measure_baseline(bench, size, system["messages"])
    report("e2e_throughput", {"devices": args.devices, "system": system, "baseline": baseline,
                              "report_bytes": size}, bench)


if __name__ == "__main__":
    main()
