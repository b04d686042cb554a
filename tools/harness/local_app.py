"""qhb serving apps on the local network: a gateway started with its UDP
service on a free loopback port, and the LAN app stand-in's apps aimed at
it, for the system tests of the local protocol and of the app requests."""

import os
import socket

from tools.app import local_topics as lt
from tools.app.app_core import AppSet
from tools.harness.qhb_process import Qhb, wait_until

LOOPBACK = "127.0.0.1"
ONLINE_LOGGED = "Device Online Suc"
# Logged when the gateway has loaded its datapoint template.
TEMPLATE_LOADED = "Send gwcode: 8,"


def free_udp_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def local_settings(udp_port, **extra):
    """Settings of a qhb whose local network is loopback: its UDP service on
    `udp_port`, its broadcasts to 127.0.0.1."""
    values = {"UseInner": 1, "LocalUdpPort": udp_port, "LocalBroadcastAddr": LOOPBACK}
    values.update(extra)
    return values


class LocalHub:
    """One qhb with its local UDP service, and the apps that talk to it."""

    def __init__(self, root, platform, apps: AppSet, mac="A1B2C3D4E5F6", settings=None, online=True):
        self.udp_port = free_udp_port()
        self.settings = dict(settings or {})
        # A slave has no cloud link and runs the gateway side instead of the device side.
        self.slave = int(self.settings.get("RunMode", 0)) == 1
        self.online = online and not self.slave
        self.apps = apps
        self.platform = platform
        self.mac = mac
        # The hub's record at the platform, once it was online there.
        self.record = None
        self.qhb = Qhb(root, platform, mac=mac, extra_settings=local_settings(self.udp_port, **self.settings))

    def start(self):
        """Starts qhb, or starts it again after a stop, and waits until it serves."""
        onlines = self.qhb.log_count(ONLINE_LOGGED)
        self.qhb.start()
        self.wait_serving(onlines=onlines + 1)
        return self

    def close(self):
        """Stops qhb and removes its run folder."""
        self.qhb.stop()
        self.qhb.remove()

    def wait_serving(self, timeout=30, onlines=1):
        """Until the device side is up, that is the UDP port is bound and the
        core has started the device (apps are heard from then on); online, the
        hub's `onlines`-th time online in its log."""
        wait_until(lambda: udp_port_bound(self.udp_port), timeout, what="qhb's UDP port %d" % self.udp_port)
        side = "qhb-sngateway" if self.slave else "qhb-sndevice"
        wait_until(lambda: side in self.thread_names(), timeout, what="qhb's thread %s" % side)
        if self.online:
            # The hub's datapoints come with its product, once it is online.
            self.qhb.wait_log(ONLINE_LOGGED, count=onlines, timeout=timeout)
            self.record = self.platform.wait_online(mac=self.mac, timeout=timeout)

    def thread_names(self):
        names = []
        for pid in self.qhb.working_pids():
            task_dir = "/proc/%d/task" % pid
            for task in os.listdir(task_dir) if os.path.isdir(task_dir) else []:
                try:
                    with open("%s/%s/comm" % (task_dir, task)) as f:
                        names.append(f.read().strip())
                except OSError:
                    pass
        return names

    def add_app(self, **options):
        """An app whose discovery goes to this hub's port on loopback."""
        options.setdefault("hub_port", self.udp_port)
        options.setdefault("broadcast", LOOPBACK)
        return self.apps.add_app(**options)

    def connected_app(self, **options):
        """An app that found the hub, was connected to and has its information."""
        app = self.add_app(**options)
        app.start_discovery()
        app.wait_info(timeout=20)
        app.stop_discovery()
        return app

    def session_app(self, **options):
        """An app paired with the hub and holding a session."""
        return self._open_session(options)[0]

    def request_app(self, **options):
        """An app holding a session whose gateway result topic is in place,
        so that gateway requests can follow at once; (app, session)."""
        options.setdefault("discovery_interval", 0.2)
        app, session = self._open_session(options)
        # Requests wait for their answer's topic: agreed by id, or registered
        # by qhb after the session opened.
        wait_until(lambda: any(t.topic_type == lt.GW_RESULT for t in session_topics(app, session["id"])), 15,
                   what="the session's result topic")
        return app, session

    def _open_session(self, options):
        app = self.connected_app(**options)
        app.pair()
        return app, app.open_session()

    def set_datapoints(self, app, datapoints):
        """Sets datapoints from `app`'s session. The hub takes them once it
        holds its product's datapoint template, which it asks the platform
        for when a set names what it does not know: then the set is sent
        again once the template is loaded (gateway event 8 follows the load;
        the template is stored before it is loaded)."""
        loaded = self.qhb.log_count(TEMPLATE_LOADED)
        answer = app.set_datapoints(datapoints)
        if answer["result"] == 0:
            return answer
        self.qhb.wait_log(TEMPLATE_LOADED, count=loaded + 1)
        return app.set_datapoints(datapoints)

    def session_result(self, pairing, **options):
        """The result of a session handshake with `pairing` from a new app (a
        refused handshake costs the app its connection)."""
        app = self.connected_app(**options)
        return app.session_handshake(pairing=pairing)["result"]

    def alive(self):
        return self.qhb.process is not None and self.qhb.process.poll() is None and bool(self.qhb.working_pids())


def session_topics(app, ident, origin=None):
    """The app's topics with the hub named after the session `ident` (all, or
    of one origin), read under the app's lock as its receive thread changes
    them."""
    with app._cond:
        link = app.link()
        topics = list(link.to_hub.values()) + list(link.from_hub.values())
    return [t for t in topics if t.ident == ident and (origin is None or t.origin == origin)]


def udp_port_bound(port, owner_uid=None):
    """Whether a UDP socket is bound to `port` (by `owner_uid` if named),
    from /proc/net/udp."""
    with open("/proc/net/udp") as f:
        lines = f.read().splitlines()[1:]
    for line in lines:
        fields = line.split()
        local_port = int(fields[1].split(":")[1], 16)
        if local_port == port and (owner_uid is None or int(fields[7]) == owner_uid):
            return True
    return False
