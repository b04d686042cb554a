"""Shared pieces of the end-to-end benchmarks: a home of many switches, the
whole system started on it, statistics, and what /proc tells of a process."""

import json
import os
import socket
import statistics
import sys
import tempfile
import threading
import time

# Run as a program: the source tree is the root of the tools package.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

from tools.harness.qhb_process import EMULATOR  # noqa: E402
from tools.harness.zarni_system import ONE_GANG, SMALL_HOME, Platform, System, mac_to_sn, wait_until  # noqa: E402,F401

SWITCH_PRODUCT = 3022
FIRST_NODE = 1000


def switch_home(path, count, extra=()):
    """A home of `count` one-gang switches, all off, nodes FIRST_NODE..,
    and the `extra` devices (home file entries) after them."""
    with open(SMALL_HOME, encoding="utf-8") as f:
        base = json.load(f)
    devices = []
    for i in range(count):
        mac = "00:12:4B:00:2B:00:%02X:%02X" % (i >> 8, i & 0xFF)
        devices.append({"mac": mac, "product_id": SWITCH_PRODUCT,
                        "channels": [{"nodeid": str(FIRST_NODE + i), "channel": "1", "name": "Light %d" % i,
                                      "room_id": 1, "status": "OFF"}]})
    home = {"ccu": base["ccu"], "rooms": base["rooms"], "devices": devices + list(extra), "central_ac_gws": []}
    with open(path, "w", encoding="utf-8") as f:
        json.dump(home, f, ensure_ascii=False)
    return [(str(FIRST_NODE + i), mac_to_sn(d["mac"])) for i, d in enumerate(devices)]


SYSLOG_SOCKET = "/dev/log"


class SyslogSink:
    """A box has a system logger; a bare development machine often has none,
    and then every line tarvomelora sends to the system log goes to the
    console instead, synchronously, on the request path. Where no logger
    listens, this one takes the lines and drops them while the bench runs."""

    def __init__(self):
        self.started = False
        self._socket = None

    def __enter__(self):
        if os.path.exists(SYSLOG_SOCKET):
            return self
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            self._socket.bind(SYSLOG_SOCKET)
        except OSError:
            self._socket.close()
            self._socket = None
            return self
        self.started = True
        threading.Thread(target=self._drain, daemon=True).start()
        return self

    def _drain(self):
        try:
            while True:
                self._socket.recv(65536)
        except OSError:
            pass

    def __exit__(self, *exc):
        if self._socket is not None:
            self._socket.close()
            os.unlink(SYSLOG_SOCKET)


class Bench:
    """The platform stand-in and one box on a home of switches (and of the
    `extra` devices, home file entries)."""

    def __init__(self, name, switches, extra=()):
        self.dir = tempfile.mkdtemp(prefix="bench-%s-" % name, dir="/tmp")
        # The local broker drops root and must still reach its files.
        os.chmod(self.dir, 0o755)
        self.nodes = switch_home(os.path.join(self.dir, "home.json"), switches, extra)
        self.platform = None
        self.box = None

    def __enter__(self):
        self.syslog = SyslogSink().__enter__()
        self.platform = Platform.start(os.path.join(self.dir, "platform"))
        # A log large enough to keep the whole run: the settling check reads it.
        self.box = System(os.path.join(self.dir, "box"), self.platform, home=os.path.join(self.dir, "home.json"),
                          qhb_settings={"LogFileSize": 64 << 20})
        self.box.start(timeout=60)
        return self

    def __exit__(self, *exc):
        if self.box is not None:
            self.box.stop()
        if self.platform is not None:
            self.platform.stop()
        self.syslog.__exit__(*exc)

    def wait_all_online(self, timeout=180):
        """{sn: platform device} once every switch is online."""
        wanted = {sn for _, sn in self.nodes}

        def online():
            found = {d["mac"].upper(): d for d in self.platform.devices()
                     if d.get("online") and d.get("mac", "").upper() in wanted}
            return found if len(found) == len(wanted) else None
        devices = wait_until(online, timeout, step=0.5, what="%d switches online" % len(wanted))
        self.wait_settled(devices, timeout)
        return devices

    def wait_settled(self, devices, timeout):
        """Until qhb has heard every device's online result and has its
        datapoint template, so that what is measured next is steady work."""
        def settled():
            log = self.box.qhb.log()
            return all("Device Online Suc!code:0,deviceid:%d" % d["device_id"] in log
                       and ":%s got datapoint info" % sn in log for sn, d in devices.items())
        wait_until(settled, timeout, step=1.0, what="qhb settled with %d devices" % len(devices))


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def summary_ms(values):
    return {"median_ms": round(statistics.median(values) * 1000, 3),
            "p99_ms": round(percentile(values, 0.99) * 1000, 3),
            "count": len(values)}


def cpu_seconds(pid):
    """User plus system CPU time of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kb(pid):
    """{"rss_kb", "pss_kb"} of a process; for a program under qemu-user also
    "program_rss_kb", what the emulated program holds, and "emulator_rss_kb",
    what qemu holds of its own."""
    found = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            key = line.split(":")[0]
            if key in ("Rss", "Pss"):
                found[key.lower() + "_kb"] = int(line.split()[1])
    if EMULATOR and os.path.realpath("/proc/%d/exe" % pid) == os.path.realpath(EMULATOR[0]):
        program = emulated_program_rss_kb(pid)
        found["program_rss_kb"] = program
        found["emulator_rss_kb"] = found["rss_kb"] - program
    return found


def emulated_program_rss_kb(pid):
    """The resident kB of the emulated program alone. qemu-user maps the
    program's address space into its own, one to one, below everything of
    its own: under 4 GiB for a 32-bit program, from 0x5500000000 up for a
    64-bit one, and qemu's heap, translation buffer, own binary and stack
    lie above. So what lies below qemu's heap is the program's."""
    mappings = []
    heap = None
    with open("/proc/%d/smaps" % pid) as f:
        start = 0
        for line in f:
            first = line.split()[0]
            if "-" in first and ":" not in first:
                start = int(first.split("-")[0], 16)
                if line.rstrip().endswith("[heap]"):
                    heap = start
            elif first == "Rss:":
                mappings.append((start, int(line.split()[1])))
    if heap is None:
        raise RuntimeError("no heap of the emulator in process %d" % pid)
    return sum(kb for start, kb in mappings if start < heap)


def report(name, figures, bench=None):
    if bench is not None:
        figures["syslog"] = "sink of the bench" if bench.syslog.started else "the machine's own"
    print(json.dumps({"bench": name, **figures}, indent=1))
