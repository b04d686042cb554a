"""Latency of a sensor alarm: from the hub service stand-in's sending of a
water-leak detector's status event to the platform stand-in's receipt of the
"$6" report, through tarvomelora, the local broker and qhb. Baseline, in the
same run and alternating with it: a switch pressed at the hub, the path every
switch report takes (goal: the alarm no slower than the switch).

    /usr/bin/python3 bench/e2e/bench_e2e_alarm.py [--count N]
"""

import argparse
import time

from e2e_bench import Bench, mac_to_sn, report, summary_ms

LEAK_NODE = "2000"
LEAK_MAC = "00:12:4B:00:3C:00:00:01"
LEAK = {"mac": LEAK_MAC, "product_id": 3055,
        "channels": [{"nodeid": LEAK_NODE, "channel": "1", "name": "Leak", "room_id": 1,
                      "status": {"alarm": {"normal": 1}, "battery": 90}}]}
# Reports to one device are kept apart, so that each is measured alone.
SPACING_S = 0.1


def last_sent(hub):
    sent = hub.sent()
    return sent[-1]["seq"] if sent else 0


def sent_time(hub, since, nodeid):
    """When the hub stand-in sent the first frame about this node since a mark."""
    return next(f["wall"] for f in hub.sent(since=since) if '"nodeid":"%s"' % nodeid in f["raw"])


def one_report(bench, device, nodeid, cause):
    """Seconds from the hub's frame to the platform's "$6" that it causes."""
    platform, hub = bench.platform, bench.box.hub
    since_sent = last_sent(hub)
    since = platform.last_seq()
    cause()
    arrived = platform.wait_received(topic="$6/%d" % device["device_id"], since=since, timeout=10).time
    return arrived - sent_time(hub, since_sent, nodeid)


def measure(bench, leak, switch, switch_node, count, leak_state):
    """The alarm raised or cleared, then the switch toggled, `count` times;
    leak_state {"normal"} is the detector's state at the hub, kept across
    calls: an unchanged status reports nothing."""
    hub = bench.box.hub
    alarms, presses = [], []

    def raise_or_clear():
        leak_state["normal"] = 1 - leak_state["normal"]
        hub.status_event(LEAK_NODE, status={"alarm": {"normal": leak_state["normal"]}})

    for _ in range(count):
        alarms.append(one_report(bench, leak, LEAK_NODE, raise_or_clear))
        time.sleep(SPACING_S)
        presses.append(one_report(bench, switch, switch_node, lambda: hub.press(switch_node)))
        time.sleep(SPACING_S)
    return alarms, presses


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=100)
    args = parser.parse_args()
    with Bench("alarm", 1, extra=[LEAK]) as bench:
        switch_node, switch_sn = bench.nodes[0]
        switch = bench.wait_all_online()[switch_sn]
        leak_sn = mac_to_sn(LEAK_MAC)
        leak = bench.box.wait_subdevice_online(leak_sn, timeout=180)
        bench.wait_settled({leak_sn: leak}, 180)
        leak_state = {"normal": LEAK["channels"][0]["status"]["alarm"]["normal"]}
        measure(bench, leak, switch, switch_node, 5, leak_state)
        alarms, presses = measure(bench, leak, switch, switch_node, args.count, leak_state)
    figures = {"alarm": summary_ms(alarms), "switch": summary_ms(presses)}
    figures["median_over_switch_ms"] = round(figures["alarm"]["median_ms"] - figures["switch"]["median_ms"], 3)
    report("e2e_alarm", figures, bench)


if __name__ == "__main__":
    main()
