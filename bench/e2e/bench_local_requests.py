"""The device list request of a local app, end to end: qhb against the
platform stand-in, a scripted plug-in (its own process) with 20 sub-devices
all paired, 64 apps of the app stand-in (their own process) holding sessions
and answering keep-alives, and one measuring app in this process. A round is
timed from the send of the encrypted request datagram to the receipt of the
answer's datagram, on the app's own socket, with no thread in between.
Baseline in the same run, rounds alternating: a bare UDP server on loopback
(its own process) answering each datagram of the request's size with one of
the answer's size, read by the same client the same way.

The request makes qhb ask the plug-ins for their devices before it answers;
the plug-in answers with its list, as a real one does, and qhb processes it.
A round starts once that has run its course (qhb's "/optcall" to the
plug-ins' PTPO side follows a processed list), so that it measures the
request and not the previous round's tail, and a quiet time after it (0.1 s
by default), as for an app that asks now and then. Baseline rounds start
after the same quiet time. The time from the app's send to the plug-in's
receipt of the request to the plug-ins is reported as well: qhb publishes to
its local broker at QoS 0, and on a socket with Nagle's rule that request,
right behind the "/optcall", would wait for the broker's delayed
acknowledgement (about 40 ms); `--quiet-seconds 0` starts the rounds so.

    /usr/bin/python3 bench/e2e/bench_local_requests.py [--rounds N] [--log-level L] [--quiet-seconds S]
"""

import argparse
import json
import multiprocessing
import os
import re
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time

import e2e_bench  # noqa: F401  (puts the source tree on the path)

from e2e_bench import Platform, report, summary_ms
from tests.system.plugin.plugin_client import PTP, PTPO, PluginClient, device
from tools.app import gateway_payloads as gp, local_topics as lt, mqttsn
from tools.app.app_client import AppStandin
from tools.app.app_core import AppSet
from tools.harness.local_app import LocalHub, LOOPBACK
from tools.platform import products

APPS = 64
DEVICES = 20
GATEWAY_MAC = "5CE1B2C3D4A7"
ONE_GANG = products.product_id(products.ONE_GANG)
PLUGIN_ID = "bench-hub"
PLUGIN_PTPO_ID = "bench-hub-o"
# The log level of the shipped settings (INFO).
SHIPPED_LOG_LEVEL = 2
# A log large enough to keep the whole run: the connections are counted from it.
LOG_FILE_SIZE = 64 << 20
ROUND_TIMEOUT = 5.0
# qhb's keep-alive period with each app is 30 s.
MIN_SECONDS = 35.0
SETTLE_TIMEOUT = 10.0
DEFAULT_QUIET_SECONDS = 0.1


def device_macs():
    return ["00158D00E0%02X" % i for i in range(DEVICES)]


# -- the plug-in, in a process of its own so that its network thread never
# -- competes with the measuring client for this interpreter

class ListingPlugin(PluginClient):
    """Answers every "/devices_public" with its device list, and tells the
    bench when each came and of every "/optcall" of callcode 2, which qhb
    sends once a list is processed. A notice is (what, time.monotonic()),
    a clock all processes of the machine share."""

    def __init__(self, port, devices, notices):
        self.devices = devices
        self.notices = notices
        self.notices_lock = threading.Lock()
        super().__init__(port, client_id="bench-listing-plugin")

    def _on_message(self, client, userdata, message):
        super()._on_message(client, userdata, message)
        if message.topic == PTP + PLUGIN_ID + "/devices_public":
            self.notify("devices_public")
            client.publish(PTP + PLUGIN_ID + "/devices", self.devices, qos=1)
        elif message.topic == PTPO + PLUGIN_PTPO_ID + "/optcall":
            self.notify("optcall")

    def notify(self, what):
        with self.notices_lock:
            self.notices.send((what, time.monotonic()))


def run_plugin(port, macs, notices, stop):
    devices = json.dumps({"devices": [device(ONE_GANG, mac) for mac in macs]})
    plugin = ListingPlugin(port, devices, notices)
    try:
        plugin.keep_alive_every(PLUGIN_ID, 30)
        plugin.keep_alive_every(PLUGIN_PTPO_ID, 30, ptpo=True)
        plugin.notify("ready")
        stop.wait()
    finally:
        plugin.close()


class PluginProcess:
    def __init__(self, port, macs):
        context = multiprocessing.get_context("spawn")
        self.notices, sender = context.Pipe(duplex=False)
        self.stop = context.Event()
        self.process = context.Process(target=run_plugin, args=(port, macs, sender, self.stop), daemon=True)
        self.process.start()
        self.wait_notice("ready", 30)

    def wait_notice(self, what, timeout):
        """(the time the notice `what` was read, the time the plug-in sent it)."""
        deadline = time.monotonic() + timeout
        while self.notices.poll(max(0.0, deadline - time.monotonic())):
            notice, sent = self.notices.recv()
            if notice == what:
                return time.monotonic(), sent
        raise RuntimeError("the plug-in gave no %s within %s s" % (what, timeout))

    def drain(self):
        while self.notices.poll(0):
            self.notices.recv()

    def close(self):
        self.stop.set()
        self.process.join(10)


# -- the baseline: a bare UDP server in a process of its own

def run_answer_server(answer_size, ports):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as server:
        server.bind((LOOPBACK, 0))
        ports.send(server.getsockname()[1])
        answer = bytes(answer_size)
        while True:
            _, sender = server.recvfrom(65535)
            server.sendto(answer, sender)


class AnswerServer:
    def __init__(self, answer_size):
        context = multiprocessing.get_context("spawn")
        ports, sender = context.Pipe(duplex=False)
        self.process = context.Process(target=run_answer_server, args=(answer_size, sender), daemon=True)
        self.process.start()
        if not ports.poll(30):
            raise RuntimeError("the baseline server did not start")
        self.address = (LOOPBACK, ports.recv())

    def close(self):
        self.process.terminate()
        self.process.join(10)


# -- the measuring client

def timed_round(sock, datagram, peer, is_answer):
    """Seconds from sending `datagram` to `peer` until the datagram from it
    that `is_answer` takes arrives, and every datagram received meanwhile."""
    received = []
    start = time.perf_counter()
    sock.sendto(datagram, peer)
    while True:
        sock.settimeout(max(0.001, start + ROUND_TIMEOUT - time.perf_counter()))
        try:
            data, sender = sock.recvfrom(65535)
        except socket.timeout:
            raise RuntimeError("no answer from %s:%d within %s s (at %s); received %s" % (
                peer[0], peer[1], ROUND_TIMEOUT, time.strftime("%H:%M:%S"),
                [(d.hex(), s) for d, s in received])) from None
        arrived = time.perf_counter()
        received.append((data, sender))
        if sender == peer and is_answer(data):
            return arrived - start, received


def publish_on(topic_id):
    """Whether a datagram is a PUBLISH on `topic_id`."""
    def check(data):
        try:
            kind, offset, _ = mqttsn.header(data)
        except mqttsn.Malformed:
            return False
        return kind == mqttsn.PUBLISH and struct.unpack_from(">H", data, offset + 1)[0] == topic_id
    return check


def result_topic_id(app):
    session_id = app.session()["id"]
    for hub in app.describe()["hubs"]:
        for topic in hub["from_hub"]:
            if topic["type"] == lt.GW_RESULT and topic["name"].endswith("/" + session_id + "/result"):
                return topic["id"]
    return None


class MeasuringApp:
    """One app with a session whose socket it reads itself while timing."""

    def __init__(self, apps, hub):
        self.apps = apps
        self.app = hub.session_app()
        self.hub_address = self.app.link().address
        self.result_id = e2e_bench.wait_until(lambda: result_topic_id(self.app), 15, what="the result topic")
        self.message_id = 0x5EED0000
        # When the last device list request was sent, on the clock the
        # plug-in's notices use.
        self.sent_at = 0.0

    def request(self):
        """A device list request's datagram, with its message id and sequence."""
        self.message_id += 1
        sequence = self.message_id & 0xFFFF
        datagram = self.app.gateway_request_datagram(gp.DEVICES_GET, gp.devices_get(self.message_id, sequence))
        return datagram, (self.message_id, sequence)

    def device_list_round(self, sock):
        """One timed request; the answer checked afterwards: (seconds, answer size)."""
        since = self.apps.seq
        datagram, ids = self.request()
        self.sent_at = time.monotonic()
        elapsed, received = timed_round(sock, datagram, self.hub_address, publish_on(self.result_id))
        for data, sender in received:
            self.apps.deliver(self.app, data, sender)
        answers = [f["parsed"] for f in self.app.frames(lt.GW_RESULT, since)
                   if f["payload_type"] == gp.DEVICES_GET + 1 and (f["parsed"]["msg_id"], f["parsed"]["seq"]) == ids]
        if len(answers) != 1 or answers[0]["result"] != 0 or answers[0]["count"] != DEVICES \
                or len(answers[0]["devices"]) != DEVICES:
            raise RuntimeError("a wrong device list answer: %r" % answers)
        return elapsed, len(received[-1][0])

    def baseline_round(self, sock, request_size, server):
        """One timed round with the bare server. What qhb sent meanwhile (its
        keep-alives) is the app's as ever: unanswered, qhb would drop it."""
        elapsed, received = timed_round(sock, bytes(request_size), server, lambda _: True)
        for data, sender in received:
            if sender != server:
                self.apps.deliver(self.app, data, sender)
        return elapsed


def quiet_until(settled, quiet_seconds):
    time.sleep(max(0.0, settled + quiet_seconds - time.monotonic()))


def holders_with_sessions(standin, udp_port):
    """Opens the holders' sessions one after the other: the hub keeps only
    the newest pairings, so each app pairs and opens before the next pairs."""
    for number in range(1, APPS + 1):
        holder = standin.add_app(hub_port=udp_port, broadcast=LOOPBACK, discovery_interval=0.2,
                                 gateway_id=number)
        holder.discovery(True)
        holder.wait_connected(20)
        holder.discovery(False)
        holder.wait_info(20)
        holder.pair()
        holder.open_session()


def holding(standin, since):
    """(holders connected, alive and with a session; keep-alives they
    answered since the wall-clock time `since`)."""
    held = sum(1 for app in standin.status()["apps"] for hub in app["hubs"]
               if hub["alive"] and hub["session"] is not None)
    pings = sum(1 for r in standin.records()
                if r["time"] >= since and (r.get("packet") or {}).get("type") == "PINGREQ")
    return held, pings


def qhb_connections(qhb):
    """(apps qhb connected last counted, apps it dropped) from its log."""
    log = qhb.log()
    counts = re.findall(r"NewSNGateway validnum:(\d+)", log)
    return int(counts[-1]) if counts else 0, len(re.findall(r" remove \S+ gateway 0x", log))


def run(rounds, log_level, quiet_seconds):
    work = tempfile.mkdtemp(prefix="bench-local-requests-", dir="/tmp")
    os.chmod(work, 0o755)
    platform = Platform.start(os.path.join(work, "platform"))
    hub = plugin = standin = server = None
    macs = device_macs()
    done = False
    try:
        with AppSet() as apps:
            hub = LocalHub(os.path.join(work, "qhb"), platform, apps, mac=GATEWAY_MAC,
                           settings={"LogLevel": log_level, "LogFileSize": LOG_FILE_SIZE}).start()
            plugin = PluginProcess(hub.qhb.ptp_port, macs)
            device_ids = {mac: platform.wait_online(mac=mac, timeout=60)["device_id"] for mac in macs}
            standin = AppStandin.start(os.path.join(work, "apps"), apps=0)
            holders_with_sessions(standin, hub.udp_port)
            measuring = MeasuringApp(apps, hub)
            for mac in macs:
                answer = measuring.app.pair_device(mac, ONE_GANG)
                if answer["result"] != 0 or answer["device_id"] != device_ids[mac]:
                    raise RuntimeError("pairing %s: %r" % (mac, answer))
            listed, baseline, to_plugin = [], [], []
            with apps.held(measuring.app) as sock:
                # The first round sizes the baseline's answer.
                plugin.drain()
                _, answer_size = measuring.device_list_round(sock)
                settled, _ = plugin.wait_notice("optcall", SETTLE_TIMEOUT)
                request_size = len(measuring.request()[0])
                server = AnswerServer(answer_size)
                started, began = time.time(), time.monotonic()
                # Long enough for every holder's keep-alive to fall among the rounds.
                while len(listed) < rounds or time.monotonic() - began < MIN_SECONDS:
                    # Both kinds of round start from a machine equally quiet.
                    quiet_until(settled, quiet_seconds)
                    plugin.drain()
                    elapsed, _ = measuring.device_list_round(sock)
                    listed.append(elapsed)
                    _, asked = plugin.wait_notice("devices_public", SETTLE_TIMEOUT)
                    to_plugin.append(asked - measuring.sent_at)
                    settled, _ = plugin.wait_notice("optcall", SETTLE_TIMEOUT)
                    quiet_until(settled, quiet_seconds)
                    baseline.append(measuring.baseline_round(sock, request_size, server.address))
                    settled = time.monotonic()
            seconds = time.monotonic() - began
            held, pings = holding(standin, started)
            connected, dropped = qhb_connections(hub.qhb)
            listed_ms, baseline_ms = summary_ms(listed), summary_ms(baseline)
            report("local_requests", {
                "log_level": log_level,
                "quiet_seconds": quiet_seconds,
                "apps_holding_sessions": held,
                "rounds_s": round(seconds, 1),
                "keep_alives_answered_meanwhile": pings,
                "qhb_apps_connected": connected,
                "qhb_apps_dropped": dropped,
                "request_bytes": request_size,
                "answer_bytes": answer_size,
                "device_list": listed_ms,
                "baseline": baseline_ms,
                "median_above_baseline_ms": round(listed_ms["median_ms"] - baseline_ms["median_ms"], 3),
                "p99_above_baseline_ms": round(listed_ms["p99_ms"] - baseline_ms["p99_ms"], 3),
                "request_to_plugin": summary_ms(to_plugin),
            })
            if held != APPS or dropped or pings < APPS:
                raise RuntimeError("%d of %d apps still hold their sessions, %d dropped, %d keep-alives"
                                   % (held, APPS, dropped, pings))
            done = True
    finally:
        if server is not None:
            server.close()
        if standin is not None:
            standin.stop()
        if plugin is not None:
            plugin.close()
        if hub is not None:
            hub.qhb.stop()
            hub.qhb.remove()
        platform.stop()
        if done:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("the run's logs are kept in %s" % work, file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=300, help="rounds of each (default 300)")
    parser.add_argument("--log-level", type=int, default=SHIPPED_LOG_LEVEL,
                        help="qhb's LogLevel (default %d, as shipped; 3 is debug)" % SHIPPED_LOG_LEVEL)
    parser.add_argument("--quiet-seconds", type=float, default=DEFAULT_QUIET_SECONDS,
                        help="quiet time before each round (default %s)" % DEFAULT_QUIET_SECONDS)
    args = parser.parse_args()
    run(args.rounds, args.log_level, args.quiet_seconds)


if __name__ == "__main__":
    sys.exit(main())
