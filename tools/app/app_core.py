"""Phone apps on the LAN, as the hub meets them: each app plays the MQTT-SN
gateway on a UDP port of its own, the hub's device client connects to it.

`AppSet` holds any number of apps and one thread that receives for all of
them and sends their discovery packets on time. An `App` finds hubs
(ADVERTISE in mode 5, DEVICEDETECTED and CONNECTREQUEST in mode 6), accepts
their CONNECT, gives topic ids, asks for the device information, pairs (with
or without a ticket), opens sessions with either key agreement, and then uses
datapoints, probe, tickets and the gateway topics. Everything received is
recorded, decoded, with what was refused and why; the blocking calls wait for
records, never for fixed times.

Threading: the receive thread and the callers of the API share every App's
state under the set's one condition lock; no socket call blocks under it
except a UDP send.

An App's parts: its state and its hubs' (app_state.py), the local requests
(app_local.py), the hub's messages (app_receive.py) and the gateway
requests (app_gateway.py).
"""

import contextlib
import json
import logging
import secrets
import selectors
import socket
import threading
import time
from typing import Callable, Dict, Iterator, List, Optional, Tuple

from . import local_crypto, local_topics as lt, mqttsn, payloads, zarni_packets
from .app_gateway import GatewayRequests
from .app_local import LocalRequests
from .app_receive import HubMessages
from .app_state import DEFAULT_TIMEOUT, Address, AppError, AppOptions, HubLink, Topic
from .local_crypto import CryptoError
from .pcap import PcapWriter

log = logging.getLogger("app")

LOOPBACK = "127.0.0.1"
RECV_SIZE = 65535
MAX_RECORDS = 200000


class App(LocalRequests, HubMessages, GatewayRequests):
    """One app on its own UDP port. Create it with `AppSet.add_app`."""

    def __init__(self, owner: "AppSet", name: str, sock: socket.socket, options: AppOptions):
        self._owner = owner
        self._cond = owner.cond
        self.name = name
        self.sock = sock
        self.port = sock.getsockname()[1]
        self.options = options
        if not options.gateway_id:
            options.gateway_id = secrets.randbelow(255) + 1
        self.links: Dict[Address, HubLink] = {}
        self.discovering = False
        self.next_discovery = 0.0
        self.discovery_packet_id = 0
        self.next_topic_id = 0
        self.auto_errors: List[str] = []

    # -- identity

    @property
    def gateway_id(self) -> int:
        return self.options.gateway_id

    def describe(self) -> dict:
        with self._cond:
            now = time.monotonic()
            return {"name": self.name, "port": self.port, "gateway_id": self.gateway_id,
                    "mode": self.options.mode, "protocol_version": self.options.protocol_version,
                    "discovering": self.discovering, "auto_errors": list(self.auto_errors),
                    "hubs": [link.describe(now) for link in self.links.values()]}

    # -- sending

    def send_raw(self, data: bytes, to: Optional[Address] = None) -> None:
        """Any bytes to the hub (the only connected one unless `to` names one)."""
        self._owner.send(self, bytes(data), to if to is not None else self.link().address)

    def _send(self, data: bytes, to: Address) -> None:
        self._owner.send(self, data, to)

    def _long(self) -> bool:
        return self.options.long_length

    # -- discovery

    def start_discovery(self) -> None:
        """Advertises (mode 5) or probes (mode 6) now and every interval until stopped."""
        with self._cond:
            self.discovering = True
            self.next_discovery = 0.0
        self._owner.wake()

    def stop_discovery(self) -> None:
        with self._cond:
            self.discovering = False

    def discovery_due(self, now: float) -> Optional[float]:
        return self.next_discovery if self.discovering else None

    def send_discovery(self) -> None:
        """One ADVERTISE or DEVICEDETECTED to the broadcast address."""
        to = (self.options.broadcast, self.options.hub_port)
        if self.options.mode == 6:
            self._send(self.probe_packet(), to)
        else:
            self._send(mqttsn.encode_advertise(self.gateway_id, self.options.advertise_duration, self._long()), to)

    def probe_packet(self, frame_type: Optional[int] = None, product_id: Optional[str] = None,
                     mac: Optional[str] = None, version: int = zarni_packets.PROTOCOL_VERSION) -> bytes:
        with self._cond:
            self.discovery_packet_id = self.discovery_packet_id % 0xFFFF + 1
            packet_id = self.discovery_packet_id
        mac = self.options.mac if mac is None else mac
        return zarni_packets.device_detected(
            packet_id, self.port, self.options.product_id if product_id is None else product_id,
            bytes.fromhex(mac) if mac else None, frame_type, version)

    def connect_request(self, to: Address, port: Optional[int] = None, version: int = 6) -> None:
        with self._cond:
            self.discovery_packet_id = self.discovery_packet_id % 0xFFFF + 1
            packet_id = self.discovery_packet_id
        port = port or self.options.connect_port or self.port
        self._send(zarni_packets.connect_request(packet_id, port, self.gateway_id, version), to)

    # -- hubs

    def link(self, address: Optional[Address] = None) -> HubLink:
        with self._cond:
            if address is not None:
                found = self.links.get(tuple(address))
                if found is None:
                    raise AppError("%s: no hub at %s:%d" % (self.name, address[0], address[1]))
                return found
            live = [lk for lk in self.links.values() if lk.state == "connected"]
            if len(live) == 1:
                return live[0]
            if not live and len(self.links) == 1:
                return next(iter(self.links.values()))
            raise AppError("%s: %d hubs connected, name one" % (self.name, len(live)))

    def wait_connected(self, timeout: float = DEFAULT_TIMEOUT, count: int = 1) -> HubLink:
        self._wait(lambda: sum(lk.state == "connected" for lk in self.links.values()) >= count,
                   timeout, "a hub to connect")
        with self._cond:
            return [lk for lk in self.links.values() if lk.state == "connected"][-1]

    def _auto_session(self, link: HubLink) -> None:
        try:
            self.pair(link)
            self.open_session(link)
        except (AppError, CryptoError) as exc:
            log.warning("%s: no session with %s: %s", self.name, link.address_text, exc)
            with self._cond:
                self.auto_errors.append(str(exc))
                self._cond.notify_all()

    def wait_session(self, timeout: float = DEFAULT_TIMEOUT, link: Optional[HubLink] = None) -> dict:
        """Waits until a session is open (the app's own, or `auto_session`'s)."""
        link = link or self.wait_connected(timeout)
        self._wait(lambda: link.session is not None or self.auto_errors, timeout, "a session")
        if link.session is None:
            raise AppError("%s: %s" % (self.name, self.auto_errors[-1]))
        return self.session(link)

    def wait_info(self, timeout: float = DEFAULT_TIMEOUT, link: Optional[HubLink] = None) -> dict:
        link = link or self.wait_connected(timeout)
        self._wait(lambda: link.info is not None, timeout, "the device information")
        return link.info

    def request_info(self, link: Optional[HubLink] = None, version: Optional[int] = -1,
                     timeout: float = DEFAULT_TIMEOUT) -> Optional[dict]:
        """Asks again; `version` None sends no version byte, -1 the app's own.
        Returns the answer, or None when `timeout` is 0."""
        link = link or self.link()
        with self._cond:
            if version == -1:
                version = self.options.protocol_version if self.options.protocol_version >= 6 else None
            since = self._owner.seq
            self._asked_info(link, version)
            msg_id = link.msg_id()
        self.publish(link, lt.INFO_GET, payloads.info_request(msg_id, version))
        if not timeout:
            return None
        return self._wait_frame(link, lt.INFO_GET_RESULT, since, timeout)["payload"]

    # -- publishing

    def topic_to_hub(self, link: HubLink, topic_type: int, ident: Optional[str] = None,
                     timeout: float = DEFAULT_TIMEOUT) -> Topic:
        """The topic the hub receives this type on: agreed in advance, or
        subscribed by the hub (waits for it)."""
        def find():
            for topic in link.to_hub.values():
                if topic.topic_type == topic_type and (ident is None or topic.ident == ident):
                    return topic
            return None
        self._wait(lambda: find() is not None, timeout, "the hub to subscribe topic type %d" % topic_type)
        with self._cond:
            return find()

    def publish(self, link: HubLink, topic_type: int, data: bytes, ident: Optional[str] = None,
                key: Optional[bytes] = None, framed: bool = True, qos: Optional[int] = None,
                timeout: float = DEFAULT_TIMEOUT) -> int:
        """Frames (type, length, data) and encrypts as the topic wants, then
        publishes; `key` overrides the topic's key. Returns the message id."""
        topic = self.topic_to_hub(link, topic_type, ident, timeout)
        body = payloads.frame(topic_type, data) if framed else bytes(data)
        if key is None:
            key = self._key_for(link, topic_type, topic.ident)
        if key is not None:
            body = local_crypto.aes_encrypt(key, body)
        return self.publish_on(link, topic, body, qos)

    def publish_on(self, link: HubLink, topic: Topic, body: bytes, qos: Optional[int] = None) -> int:
        datagram, msg_id = self.publish_datagram(link, topic, body, qos)
        self._send(datagram, link.address)
        return msg_id

    def publish_datagram(self, link: HubLink, topic: Topic, body: bytes,
                         qos: Optional[int] = None) -> Tuple[bytes, int]:
        """The PUBLISH of `body` on `topic` as the app sends it, and its
        message id; built, not sent."""
        qos = self.options.qos if qos is None else qos
        with self._cond:
            msg_id = link.packet_id() if qos in (1, 2) else 0
        return mqttsn.encode_publish(topic.topic_id, msg_id, body, qos=qos, topic_id_type=topic.id_type,
                                     long_length=self._long()), msg_id

    def publish_gateway(self, topic_type: int, payload_type: int, payload: bytes,
                        link: Optional[HubLink] = None, timeout: float = DEFAULT_TIMEOUT) -> int:
        """A gateway request: the envelope (type, length, payload) under the session key."""
        link = link or self.link()
        session = self._need_session(link)
        return self.publish(link, topic_type, payloads.frame(payload_type, payload), session["id"],
                            key=session["key"], framed=False, timeout=timeout)

    def _key_for(self, link: HubLink, topic_type: int, ident: Optional[str]) -> Optional[bytes]:
        kind = lt.key_kind(topic_type)
        if kind == lt.PLAIN:
            return None
        if kind == lt.PAIRING_KEY:
            if link.pairing_session is None:
                raise AppError("no pairing session")
            return link.pairing_session["key"]
        if kind == lt.SIGNATURE_KEY:
            return self._signature_key(link)
        key = link.session_keys.get(ident) if ident else None
        if key is None:
            key = self._need_session(link)["key"]
        return key

    def _signature_key(self, link: HubLink) -> bytes:
        if link.pairing is None:
            raise AppError("not paired")
        return local_crypto.signature_key(bytes.fromhex(link.pairing["signature"]))

    def _error(self, text: str) -> AppError:
        return AppError("%s: %s" % (self.name, text))

    def _need_session(self, link: HubLink) -> dict:
        if link.session is None:
            raise AppError("no session")
        return link.session

    # -- records

    def records(self, since: int = 0, direction: str = "in") -> List[dict]:
        return self._owner.records(self.name, since, direction)

    def frames(self, topic_type: Optional[int] = None, since: int = 0) -> List[dict]:
        """Accepted payloads on device and gateway topics, decoded."""
        return [r["frame"] for r in self.records(since)
                if r.get("frame") is not None and r["refused"] is None
                and (topic_type is None or r["frame"]["topic_type"] == topic_type)]

    def refused(self, since: int = 0) -> List[dict]:
        return [r for r in self.records(since) if r["refused"] is not None]

    def violations(self, since: int = 0) -> List[dict]:
        return [r for r in self.records(since) if r.get("violations")]

    def wait_frame(self, topic_type: int, since: int = 0, timeout: float = DEFAULT_TIMEOUT) -> dict:
        return self._wait_frame(None, topic_type, since, timeout)

    def _wait_frame(self, link: Optional[HubLink], topic_type: int, since: int, timeout: float) -> dict:
        def find():
            for r in self._owner.records(self.name, since, "in"):
                f = r.get("frame")
                if f is not None and r["refused"] is None and f["topic_type"] == topic_type \
                        and (link is None or r["from"] == link.address_text):
                    return f
            return None
        found = []
        self._wait(lambda: found.append(find()) or found[-1] is not None, timeout,
                   "a message on topic type %d" % topic_type)
        return found[-1]

    def wait_record(self, predicate: Callable[[dict], bool], since: int = 0, timeout: float = DEFAULT_TIMEOUT,
                    what: str = "a record") -> dict:
        found = []

        def match():
            hits = [r for r in self._owner.records(self.name, since, "in") if predicate(r)]
            found[:] = hits[:1]
            return bool(hits)
        self._wait(match, timeout, what)
        return found[0]

    def _wait(self, predicate: Callable[[], bool], timeout: float, what: str) -> None:
        with self._cond:
            if not self._cond.wait_for(predicate, timeout):
                raise AppError("%s: no %s within %s s" % (self.name, what, timeout))

    # -- receiving (the set's thread, under the lock)

    def on_datagram(self, data: bytes, sender: Address, rec: dict) -> List[Tuple[bytes, Address]]:
        """Decodes and handles one datagram; fills the record; returns what to send."""
        out: List[Tuple[bytes, Address]] = []
        if zarni_packets.is_zarni(data) and len(data) != data[0]:
            self._on_zarni(data, sender, rec, out)
            return out
        try:
            packet = mqttsn.decode(data)
        except mqttsn.Malformed as exc:
            rec["refused"] = "not MQTT-SN: %s" % exc
            return out
        rec["kind"] = "mqttsn"
        rec["packet"] = packet.describe()
        rec["violations"] = list(packet.violations)
        handler = _HANDLERS.get(packet.msg_type)
        if handler is None:
            rec["refused"] = "%s is not sent by a client" % packet.name
            return out
        handler(self, packet, sender, rec, out)
        return out


_HANDLERS = {
    mqttsn.CONNECT: App._on_connect, mqttsn.REGISTER: App._on_register, mqttsn.SUBSCRIBE: App._on_subscribe,
    mqttsn.UNSUBSCRIBE: App._on_unsubscribe, mqttsn.PUBLISH: App._on_publish, mqttsn.PUBACK: App._on_puback,
    mqttsn.PUBREL: App._on_pubrel, mqttsn.PUBREC: App._on_ack_only, mqttsn.PUBCOMP: App._on_ack_only,
    mqttsn.REGACK: App._on_ack_only, mqttsn.PINGREQ: App._on_pingreq, mqttsn.PINGRESP: App._on_ack_only,
    mqttsn.DISCONNECT: App._on_disconnect, mqttsn.SEARCHGW: App._on_searchgw,
    mqttsn.ADVERTISE: App._on_other_gateway, mqttsn.GWINFO: App._on_other_gateway,
}


class AppSet:
    """Many apps in one process: sockets, one receive thread, the record."""

    def __init__(self, host: str = LOOPBACK, pcap_path: Optional[str] = None, log_path: Optional[str] = None):
        self.host = host
        self.cond = threading.Condition()
        self.apps: Dict[str, App] = {}
        self._by_socket: Dict[int, App] = {}
        self._records: List[dict] = []
        self.seq = 0
        self._selector = selectors.DefaultSelector()
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._selector.register(self._wake_r, selectors.EVENT_READ, None)
        self._thread: Optional[threading.Thread] = None
        self._stopping = False
        # Sockets taken from (True) or given back to (False) the receive
        # thread, which changes its selector itself between two selects.
        self._hold_changes: List[Tuple[App, bool]] = []
        self._held: set = set()
        self._pcap = PcapWriter(pcap_path) if pcap_path else None
        self._log = open(log_path, "a", encoding="utf-8") if log_path else None

    # -- life cycle

    def start(self) -> "AppSet":
        self._thread = threading.Thread(target=self._loop, name="app-recv", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        with self.cond:
            self._stopping = True
        self.wake()
        if self._thread is not None:
            self._thread.join(timeout=10)
        for app in list(self.apps.values()):
            app.sock.close()
        self._selector.close()
        self._wake_r.close()
        self._wake_w.close()
        if self._pcap:
            self._pcap.close()
        if self._log:
            self._log.close()
            self._log = None

    def __enter__(self) -> "AppSet":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def add_app(self, name: Optional[str] = None, port: int = 0, **options) -> App:
        """A new app on its own UDP port (0: a free one) with AppOptions."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        try:
            sock.bind((self.host, port))
        except OSError:
            sock.close()
            raise
        sock.setblocking(False)
        with self.cond:
            name = name or "app%d" % (len(self.apps) + 1)
            if name in self.apps:
                sock.close()
                raise AppError("an app named %s exists" % name)
            app = App(self, name, sock, AppOptions(**options))
            self.apps[name] = app
            self._by_socket[sock.fileno()] = app
        self._selector.register(sock, selectors.EVENT_READ, app)
        self.wake()
        return app

    def app(self, name: str) -> App:
        with self.cond:
            found = self.apps.get(name)
        if found is None:
            raise AppError("no app named %s" % name)
        return found

    def wake(self) -> None:
        try:
            self._wake_w.send(b"w")
        except OSError:
            pass

    @contextlib.contextmanager
    def held(self, app: App, timeout: float = DEFAULT_TIMEOUT) -> Iterator[socket.socket]:
        """`app`'s socket taken from the receive thread, for a caller that
        reads it itself (a client timing its round trips with no thread
        hand-over); what it reads it hands to `deliver`. The thread has let
        go of the socket when this yields, and reads it again after; the
        socket is non-blocking again then."""
        self._change_hold(app, True, timeout)
        try:
            yield app.sock
        finally:
            app.sock.setblocking(False)
            self._change_hold(app, False, timeout)

    def _change_hold(self, app: App, take: bool, timeout: float) -> None:
        with self.cond:
            self._hold_changes.append((app, take))
        self.wake()
        with self.cond:
            if not self.cond.wait_for(lambda: (app in self._held) == take, timeout):
                raise AppError("%s: the receive thread did not %s its socket" % (app.name, "let go of" if take
                                                                                 else "take back"))

    def _apply_hold_changes(self) -> None:
        """On the receive thread, under the lock."""
        for app, take in self._hold_changes:
            if take and app not in self._held:
                self._selector.unregister(app.sock)
                self._held.add(app)
            elif not take and app in self._held:
                self._selector.register(app.sock, selectors.EVENT_READ, app)
                self._held.discard(app)
        if self._hold_changes:
            self._hold_changes.clear()
            self.cond.notify_all()

    # -- sending and recording

    def send(self, app: App, data: bytes, to: Address) -> None:
        try:
            app.sock.sendto(data, to)
            error = None
        except OSError as exc:
            error = str(exc)
        self._record({"app": app.name, "direction": "out", "to": "%s:%d" % to, "raw": data.hex(),
                      "error": error, "refused": None})
        if self._pcap:
            self._pcap.write((self.host, app.port), to, data)
        if error is not None:
            raise AppError("%s: send to %s:%d failed: %s" % (app.name, to[0], to[1], error))

    def _record(self, rec: dict) -> dict:
        with self.cond:
            self.seq += 1
            rec["seq"] = self.seq
            rec["time"] = time.time()
            self._records.append(rec)
            if len(self._records) > MAX_RECORDS:
                del self._records[:len(self._records) - MAX_RECORDS]
            if self._log:
                self._log.write(json.dumps(rec, default=str) + "\n")
                self._log.flush()
            self.cond.notify_all()
        return rec

    def records(self, app: Optional[str] = None, since: int = 0, direction: Optional[str] = "in") -> List[dict]:
        with self.cond:
            # Sequence numbers run without gaps, so the first one wanted is found by subtraction.
            start = max(0, since - self._records[0]["seq"] + 1) if self._records else 0
            return [r for r in self._records[start:] if (app is None or r["app"] == app)
                    and (direction is None or r["direction"] == direction)]

    def clear_records(self) -> None:
        with self.cond:
            self._records.clear()

    # -- the thread

    def _loop(self) -> None:
        while True:
            with self.cond:
                if self._stopping:
                    return
                self._apply_hold_changes()
                timeout = self._run_due_discovery()
            for key, _ in self._selector.select(timeout):
                if key.data is None:
                    self._drain_wake()
                else:
                    self._receive(key.data)

    def _drain_wake(self) -> None:
        try:
            while self._wake_r.recv(512):
                pass
        except (BlockingIOError, OSError):
            pass

    def _run_due_discovery(self) -> Optional[float]:
        """Sends what is due (under the lock: sends are non-blocking UDP);
        the seconds until the next one."""
        now = time.monotonic()
        next_due = None
        for app in self.apps.values():
            due = app.discovery_due(now)
            if due is None:
                continue
            if due <= now:
                try:
                    app.send_discovery()
                except AppError as exc:
                    log.warning("%s", exc)
                app.next_discovery = now + app.options.discovery_interval
                due = app.next_discovery
            next_due = due if next_due is None else min(next_due, due)
        return None if next_due is None else max(0.0, next_due - now)

    def _receive(self, app: App) -> None:
        while True:
            try:
                data, sender = app.sock.recvfrom(RECV_SIZE)
            except (BlockingIOError, InterruptedError):
                return
            except OSError as exc:
                # An ICMP error of an earlier send; the socket stays usable.
                log.debug("%s: receive: %s", app.name, exc)
                return
            self.deliver(app, data, sender)

    def deliver(self, app: App, data: bytes, sender: Address) -> None:
        """One datagram received for `app`: decoded, recorded and answered
        as the receive thread does (also for a socket taken by `held`)."""
        if self._pcap:
            self._pcap.write(sender, (self.host, app.port), data)
        rec = {"app": app.name, "direction": "in", "from": "%s:%d" % sender, "raw": data.hex(),
               "kind": None, "refused": None, "violations": []}
        with self.cond:
            out = app.on_datagram(data, sender, rec) if data else []
            if not data:
                rec["refused"] = "empty datagram"
            self._record(rec)
            for payload, to in out:
                try:
                    self.send(app, payload, to)
                except AppError as exc:
                    log.warning("%s", exc)
