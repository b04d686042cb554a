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
"""

import contextlib
import json
import logging
import secrets
import selectors
import socket
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, Dict, Iterator, List, Optional, Tuple

from . import gateway_payloads as gp, local_crypto, local_topics as lt, mqttsn, payloads, zarni_packets
from .app_gateway import GatewayRequests
from .local_crypto import CryptoError, KeyAgreement
from .pcap import PcapWriter

log = logging.getLogger("app")

LOOPBACK = "127.0.0.1"
RECV_SIZE = 65535
MAX_RECORDS = 200000
DEFAULT_TIMEOUT = 10.0

Address = Tuple[str, int]


class AppError(RuntimeError):
    """A call that could not be done, or an answer that did not come."""


@dataclass
class AppOptions:
    gateway_id: int = 0                    # 0: drawn from 1..255
    mode: int = 5                          # 5: ADVERTISE; 6: DEVICEDETECTED and CONNECTREQUEST
    protocol_version: int = 6              # 5: the information request carries no version byte
    hub_port: int = 10000                  # where discovery is sent
    broadcast: str = "255.255.255.255"
    discovery_interval: float = 1.0
    advertise_duration: int = 30
    product_id: str = ""                   # named in probes
    mac: Optional[str] = None              # hex; a probe of frame type 1 when set
    connect_port: int = 0                  # port named in CONNECTREQUEST; 0: the app's own
    answer_connect: bool = True
    connack_code: int = mqttsn.ACCEPTED
    answer_ping: bool = True
    regack_code: int = mqttsn.ACCEPTED
    suback_code: int = mqttsn.ACCEPTED
    auto_info: bool = True                 # ask for the information once its topics are set up
    auto_connect_request: bool = True      # mode 6: answer a DEVICERESPONSE with CONNECTREQUEST
    auto_session: bool = False             # pair and open a session once the information came
    qos: int = 1                           # of the app's PUBLISH to the hub
    fixed_id_type: int = mqttsn.TOPIC_PREDEFINED
    long_length: bool = False              # every MQTT-SN message with the 3-byte length
    key_form: str = local_crypto.STRONG
    device_range: Optional[Tuple[int, int]] = None   # (first id, count); default by version
    gateway_range: Optional[Tuple[int, int]] = None
    answer_transparent: bool = True        # answer the gateway's transparent messages (102) with 103
    transparent_result: int = 0
    subdevice_base: int = 1000             # first id of the ranges named in sub-device handshakes

    def ranges(self) -> List[Tuple[int, int, int]]:
        """(frame type, first id, count) items of the session handshake.
        Version 6 names both ranges; version 5 one empty range, as the hub
        wants at least one item after the block."""
        if self.protocol_version >= 6:
            device = self.device_range or (100, lt.DEVICE_RANGE_SIZE)
            gateway = self.gateway_range or (200, lt.GATEWAY_RANGE_SIZE)
            return [(1,) + tuple(device), (2,) + tuple(gateway)]
        out = [(1,) + tuple(self.device_range or (0, 0))]
        if self.gateway_range:
            out.append((2,) + tuple(self.gateway_range))
        return out


@dataclass
class Topic:
    topic_id: int
    name: str
    topic_type: int
    ident: Optional[str]
    origin: str          # subscribed, registered (by the hub) or fixed
    qos: int = 0
    id_type: int = mqttsn.TOPIC_NORMAL

    def describe(self) -> dict:
        return {"id": self.topic_id, "name": self.name, "type": self.topic_type, "origin": self.origin,
                "qos": self.qos}


@dataclass
class HubLink:
    """One hub connected to an app."""
    address: Address
    client_id: str = ""
    duration: int = 0
    state: str = "connecting"
    connected_at: float = 0.0
    last_seen: float = 0.0
    to_hub: Dict[int, Topic] = field(default_factory=dict)     # the hub subscribed: the app publishes
    from_hub: Dict[int, Topic] = field(default_factory=dict)   # the hub registered: the hub publishes
    info: Optional[dict] = None
    info_asked: bool = False
    protocol_version: int = 5
    pairing_session: Optional[dict] = None
    pairing: Optional[dict] = None
    session: Optional[dict] = None
    session_keys: Dict[str, bytes] = field(default_factory=dict)
    pending_pairing: Optional[KeyAgreement] = None
    pending_session: Optional[Tuple[KeyAgreement, list]] = None
    next_packet_id: int = 0
    next_msg_id: int = 0
    qos2_pending: Dict[int, int] = field(default_factory=dict)
    subsessions: Dict[str, dict] = field(default_factory=dict)   # sub-device sessions by id in hex
    reserved_ids: set = field(default_factory=set)               # ids named in sub-device handshakes

    @property
    def address_text(self) -> str:
        return "%s:%d" % self.address

    def packet_id(self) -> int:
        self.next_packet_id = self.next_packet_id % 0xFFFF + 1
        return self.next_packet_id

    def msg_id(self) -> int:
        self.next_msg_id = self.next_msg_id % 0xFFFF + 1
        return self.next_msg_id

    def describe(self, now: float) -> dict:
        silent = now - self.last_seen
        return {
            "address": self.address_text, "client_id": self.client_id, "duration": self.duration,
            "state": self.state, "silent_s": round(silent, 3),
            # A gateway may count a client lost after 1.5 keep-alive periods.
            "alive": self.state == "connected" and (not self.duration or silent <= 1.5 * self.duration),
            "to_hub": [t.describe() for t in sorted(self.to_hub.values(), key=lambda t: t.topic_id)],
            "from_hub": [t.describe() for t in sorted(self.from_hub.values(), key=lambda t: t.topic_id)],
            "info": self.info, "protocol_version": self.protocol_version,
            "pairing": self.pairing,
            "session": None if self.session is None else {
                "id": self.session["id"], "form": self.session["form"], "key": self.session["key"].hex()},
            "subsessions": [dict(sub) for sub in self.subsessions.values()],
        }


def _agreed_key(agreement: KeyAgreement, answer: dict) -> bytes:
    """The key of an answered key agreement; the hub must answer in the form asked."""
    if answer["key_size"] != agreement.size:
        raise CryptoError("the hub answered a %d-byte key to a %d-byte one" % (answer["key_size"], agreement.size))
    return agreement.key(answer["public_key"])


def _checked(frame: dict) -> dict:
    """The answer of a handshake whose key this side could not accept raises."""
    if frame.get("error"):
        raise AppError(frame["error"])
    return frame["payload"]


class App(GatewayRequests):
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

    # -- pairing

    def pairing_handshake(self, link: Optional[HubLink] = None, key_form: Optional[str] = None,
                          ticket: Optional[bytes] = None, extra: Optional[bytes] = None,
                          p: Optional[int] = None, g: Optional[int] = None, private: Optional[int] = None,
                          p_bytes: Optional[bytes] = None, public_bytes: Optional[bytes] = None,
                          timeout: float = DEFAULT_TIMEOUT) -> dict:
        """Sends the pairing handshake and returns the parsed answer; on
        result 0 the pairing key is made and kept."""
        link = link or self.link()
        agreement = KeyAgreement.start(key_form or self.options.key_form, p, g, private)
        with self._cond:
            since = self._owner.seq
            msg_id = link.msg_id()
            link.pending_pairing = agreement
        data = payloads.pairing_handshake(msg_id, agreement, int(time.time() * 1000), ticket, extra,
                                          p_bytes, public_bytes)
        self.publish(link, lt.PAIRING_HANDSHAKE, data, timeout=timeout)
        return _checked(self._wait_frame(link, lt.PAIRING_HANDSHAKE_RESULT, since, timeout))

    def pairing_request(self, link: Optional[HubLink] = None, timeout: float = DEFAULT_TIMEOUT) -> dict:
        link = link or self.link()
        if link.pairing_session is None:
            raise AppError("no pairing session")
        ident = link.pairing_session["id"]
        with self._cond:
            since = self._owner.seq
            msg_id = link.msg_id()
        self.publish(link, lt.PAIRING, payloads.pairing_request(msg_id), ident, timeout=timeout)
        return self._wait_frame(link, lt.PAIRING_RESULT, since, timeout)["payload"]

    def pair(self, link: Optional[HubLink] = None, key_form: Optional[str] = None,
             ticket: Optional[bytes] = None, timeout: float = DEFAULT_TIMEOUT) -> dict:
        """Pairing handshake and pairing; the pairing id and signature, or AppError."""
        link = link or self.link()
        handshake = self.pairing_handshake(link, key_form, ticket, timeout=timeout)
        if handshake["result"] != 0:
            raise AppError("pairing handshake refused with %d" % handshake["result"])
        answer = self.pairing_request(link, timeout)
        if answer["result"] != 0:
            raise AppError("pairing refused with %d" % answer["result"])
        return dict(link.pairing)

    def forget_pairing(self, link: Optional[HubLink] = None, pairing: Optional[dict] = None) -> None:
        """Uses `pairing` (from an earlier pair) from now on, or none."""
        link = link or self.link()
        with self._cond:
            link.pairing = dict(pairing) if pairing else None

    # -- session

    def session_handshake(self, link: Optional[HubLink] = None, key_form: Optional[str] = None,
                          pairing: Optional[dict] = None, nonce: Optional[int] = None,
                          inner_nonce: Optional[int] = None, ranges: Optional[List[Tuple[int, int, int]]] = None,
                          p: Optional[int] = None, g: Optional[int] = None, private: Optional[int] = None,
                          block: Optional[bytes] = None, timeout: float = DEFAULT_TIMEOUT) -> dict:
        """Sends the session handshake and returns the parsed answer; on
        result 0 the session and its topics are taken on."""
        link = link or self.link()
        with self._cond:
            if pairing is not None:
                link.pairing = dict(pairing)
        if link.pairing is None:
            raise AppError("not paired")
        agreement = KeyAgreement.start(key_form or self.options.key_form, p, g, private)
        nonce = secrets.randbits(32) if nonce is None else nonce
        if block is None:
            inner = payloads.session_block(nonce if inner_nonce is None else inner_nonce, agreement)
            block = local_crypto.aes_encrypt(self._signature_key(link), inner)
        ranges = self.options.ranges() if ranges is None else ranges
        tail = b"".join(payloads.topic_range(*item) for item in ranges)
        with self._cond:
            since = self._owner.seq
            msg_id = link.msg_id()
            link.pending_session = (agreement, list(ranges))
        data = payloads.session_handshake(msg_id, link.pairing["pairing_id"], nonce, block, tail)
        self.publish(link, lt.SESSION_HANDSHAKE, data, timeout=timeout)
        return _checked(self._wait_frame(link, lt.SESSION_HANDSHAKE_RESULT, since, timeout))

    def open_session(self, link: Optional[HubLink] = None, key_form: Optional[str] = None,
                     pairing: Optional[dict] = None, timeout: float = DEFAULT_TIMEOUT) -> dict:
        """A session handshake that must succeed; the session (id, form, key)."""
        link = link or self.link()
        answer = self.session_handshake(link, key_form, pairing, timeout=timeout)
        if answer["result"] != 0:
            raise AppError("session handshake refused with %d" % answer["result"])
        return self.session(link)

    def session(self, link: Optional[HubLink] = None) -> Optional[dict]:
        link = link or self.link()
        with self._cond:
            if link.session is None:
                return None
            return {"id": link.session["id"], "form": link.session["form"], "key": link.session["key"].hex()}

    def _take_session(self, link: HubLink, session_id: str, key: bytes, form: str, ranges) -> None:
        if link.session is not None:
            link.session_keys.pop(link.session["id"], None)
            self._drop_topics(link, link.session["id"])
        link.session = {"id": session_id, "key": key, "form": form, "ranges": [tuple(r) for r in ranges]}
        link.session_keys[session_id] = key
        if link.protocol_version < 6:
            return
        for frame_type, first, count in ranges:
            if frame_type == 1 and count >= 8:
                for topic_type, offset in lt.DEVICE_RANGE_OFFSETS.items():
                    self._fix_topic(link, first + offset, lt.device_topic(topic_type, session_id), topic_type,
                                    session_id)
            if frame_type == 2 and count >= 3:
                for topic_type, offset in lt.GATEWAY_RANGE_OFFSETS.items():
                    self._fix_topic(link, first + offset, lt.gateway_topic(topic_type, session_id), topic_type,
                                    session_id)

    def _drop_topics(self, link: HubLink, ident: str) -> None:
        for table in (link.to_hub, link.from_hub):
            for topic_id in [i for i, t in table.items() if t.ident == ident]:
                del table[topic_id]

    def _fix_topic(self, link: HubLink, topic_id: int, name: str, topic_type: int, ident: Optional[str]) -> None:
        app_sends = lt.DEVICE_TOPICS[topic_type][1] if topic_type in lt.DEVICE_TOPICS \
            else lt.GATEWAY_TOPICS[topic_type][1]
        topic = Topic(topic_id, name, topic_type, ident, "fixed", 1, self.options.fixed_id_type)
        (link.to_hub if app_sends else link.from_hub)[topic_id] = topic

    def add_subdevice_session(self, session_hex: str, session_key: bytes, link: Optional[HubLink] = None,
                              mac: Optional[str] = None, product_id: Optional[str] = None,
                              topic_ids: Optional[Tuple[int, int]] = None) -> dict:
        """A sub-device's session on this link, as the gateway's handshake
        answer gives it: its topics are encrypted with the MD5 of its key;
        with `topic_ids` (first, count) named in the handshake, its topics
        take the agreed ids."""
        link = link or self.link()
        session_hex = session_hex.lower()
        with self._cond:
            link.session_keys[session_hex] = local_crypto.md5(session_key)
            sub = {"id": session_hex, "key": bytes(session_key).hex(), "mac": mac, "product_id": product_id,
                   "topic_ids": list(topic_ids) if topic_ids else None}
            link.subsessions[session_hex] = sub
            if topic_ids is not None and topic_ids[1] >= 8:
                for topic_type, offset in lt.SUBDEVICE_RANGE_OFFSETS.items():
                    self._fix_topic(link, topic_ids[0] + offset, lt.device_topic(topic_type, session_hex),
                                    topic_type, session_hex)
            return dict(sub)

    # -- datapoints, probe, tickets

    def _session_request(self, link, topic_type, data, answer_type, timeout) -> dict:
        session = self._need_session(link)
        with self._cond:
            since = self._owner.seq
        self.publish(link, topic_type, data, session["id"], timeout=timeout)
        return self._wait_frame(link, answer_type, since, timeout)["payload"]

    def _ids(self, link: HubLink) -> Tuple[int, int]:
        with self._cond:
            return secrets.randbits(32), link.msg_id()

    def set_datapoints(self, datapoints: Optional[List[dict]] = None, name: Optional[str] = None,
                       link: Optional[HubLink] = None, timeout: float = DEFAULT_TIMEOUT) -> dict:
        """datapoints: [{"index", "type" (byte, bool, int16, uint16, int32,
        uint32, float, string, bytes), "value"}]; the hub's answer."""
        link = link or self.link()
        msg_id, seq = self._ids(link)
        return self._session_request(link, lt.DATAPOINT_SET, payloads.datapoint_set(msg_id, seq, datapoints, name),
                                     lt.DATAPOINT_SET_RESULT, timeout)

    def get_datapoints(self, link: Optional[HubLink] = None, timeout: float = DEFAULT_TIMEOUT) -> dict:
        link = link or self.link()
        msg_id, seq = self._ids(link)
        return self._session_request(link, lt.DATAPOINT_GET, payloads.short_request(msg_id, seq),
                                     lt.DATAPOINT_GET_RESULT, timeout)

    def probe_datapoints(self, indexes: List[int], link: Optional[HubLink] = None,
                         timeout: float = DEFAULT_TIMEOUT) -> dict:
        link = link or self.link()
        msg_id, seq = self._ids(link)
        return self._session_request(link, lt.PROBE, payloads.probe_request(msg_id, seq, indexes),
                                     lt.PROBE_RESULT, timeout)

    def get_ticket(self, link: Optional[HubLink] = None, timeout: float = DEFAULT_TIMEOUT) -> dict:
        link = link or self.link()
        msg_id, seq = self._ids(link)
        return self._session_request(link, lt.TICKET_GET, payloads.short_request(msg_id, seq),
                                     lt.TICKET_GET_RESULT, timeout)

    def reset(self, link: Optional[HubLink] = None, timeout: float = DEFAULT_TIMEOUT) -> None:
        link = link or self.link()
        session = self._need_session(link)
        msg_id, seq = self._ids(link)
        self.publish(link, lt.RESET, payloads.short_request(msg_id, seq), session["id"], timeout=timeout)

    def disconnect_topic(self, reason: int = 1, link: Optional[HubLink] = None,
                         timeout: float = DEFAULT_TIMEOUT) -> None:
        """Asks the hub to drop the app (the device's disconnect topic)."""
        link = link or self.link()
        self.publish(link, lt.DISCONNECT, bytes([reason]), timeout=timeout)

    def send_disconnect(self, link: Optional[HubLink] = None, duration: Optional[int] = None) -> None:
        """MQTT-SN DISCONNECT from the gateway's side."""
        link = link or self.link()
        with self._cond:
            link.state = "disconnected"
        self._send(mqttsn.encode_disconnect(duration, self._long()), link.address)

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

    def _on_zarni(self, data, sender, rec, out) -> None:
        rec["kind"] = "zarni"
        try:
            packet = zarni_packets.decode(data)
        except zarni_packets.Malformed as exc:
            rec["refused"] = "not a zarni packet: %s" % exc
            return
        rec["packet"] = packet.describe()
        rec["violations"] = list(packet.violations)
        if packet.packet_type != zarni_packets.DEVICERESPONSE:
            rec["refused"] = "%s is not sent by a device" % packet.name
            return
        f = packet.fields
        if f["port"] != self.port:
            rec["violations"].append("DEVICERESPONSE echoes port %d, the probe named %d" % (f["port"], self.port))
        if self.options.mode == 6 and self.options.auto_connect_request and sender not in self._live_addresses():
            self.discovery_packet_id = self.discovery_packet_id % 0xFFFF + 1
            port = self.options.connect_port or self.port
            out.append((zarni_packets.connect_request(self.discovery_packet_id, port, self.gateway_id), sender))

    def _live_addresses(self):
        return {a for a, lk in self.links.items() if lk.state in ("connecting", "connected")}

    def _link_of(self, sender: Address, rec: dict) -> Optional[HubLink]:
        link = self.links.get(sender)
        if link is None or link.state not in ("connected",):
            rec["refused"] = "no connection from %s:%d" % sender
            return None
        link.last_seen = time.monotonic()
        return link

    def _new_topic_id(self, link: HubLink) -> int:
        reserved = set(link.to_hub) | set(link.from_hub) | link.reserved_ids
        for frame_type, first, count in self.options.ranges():
            reserved.update(range(first, first + count))
        while True:
            self.next_topic_id = self.next_topic_id % 64000 + 1
            if self.next_topic_id not in reserved:
                return self.next_topic_id

    def _check_ident(self, link: HubLink, name: str, topic_type: int, ident: Optional[str], rec: dict) -> None:
        """A device topic must name this hub's client id or one of its sessions."""
        if topic_type == lt.OTHER:
            if name.startswith("$zarni/"):
                rec["violations"].append("topic %s matches no template with a 16-hex-digit id" % name)
            return
        if topic_type not in lt.DEVICE_TOPICS:
            return
        template = lt.DEVICE_TOPICS[topic_type][0]
        if "{client_id}" in template and ident != link.client_id:
            rec["violations"].append("topic names client %s, the hub connected as %s" % (ident, link.client_id))

    def _on_connect(self, packet, sender, rec, out) -> None:
        if packet.will:
            rec["violations"].append("CONNECT asks for a will; the hub sends none")
        if not packet.clean_session:
            rec["violations"].append("CONNECT without clean session")
        if not packet.client_id:
            rec["refused"] = "CONNECT without a client id"
            return
        if not self.options.answer_connect:
            rec["ignored"] = "CONNECT not answered (answer_connect off)"
            return
        now = time.monotonic()
        # A new CONNECT from the same address and port starts the connection over.
        link = HubLink(sender, packet.client_id, packet.duration or 0, connected_at=now, last_seen=now)
        link.state = "connected" if self.options.connack_code == mqttsn.ACCEPTED else "refused"
        self.links[sender] = link
        out.append((mqttsn.encode_connack(self.options.connack_code, self._long()), sender))

    def _on_register(self, packet, sender, rec, out) -> None:
        link = self._link_of(sender, rec)
        if link is None:
            return
        if packet.topic_id != 0:
            rec["violations"].append("REGISTER from a client carries topic id %d, must be 0" % packet.topic_id)
        topic_type, ident = lt.classify(packet.topic_name)
        self._check_ident(link, packet.topic_name, topic_type, ident, rec)
        code = self.options.regack_code
        topic_id = 0
        if code == mqttsn.ACCEPTED:
            existing = [t for t in link.from_hub.values() if t.name == packet.topic_name]
            topic_id = existing[0].topic_id if existing else self._new_topic_id(link)
            link.from_hub[topic_id] = Topic(topic_id, packet.topic_name, topic_type, ident, "registered")
        rec["topic"] = {"name": packet.topic_name, "type": topic_type, "id": topic_id}
        out.append((mqttsn.encode_regack(topic_id, packet.msg_id, code, self._long()), sender))

    def _on_subscribe(self, packet, sender, rec, out) -> None:
        link = self._link_of(sender, rec)
        if link is None:
            return
        granted = min(max(packet.qos, 0), 1)
        if packet.topic_id_type != mqttsn.TOPIC_NORMAL:
            known = link.to_hub.get(packet.topic_id)
            code = mqttsn.ACCEPTED if known is not None else mqttsn.REJECTED_INVALID_TOPIC_ID
            rec["topic"] = {"id": packet.topic_id, "id_type": packet.topic_id_type}
            out.append((mqttsn.encode_suback(packet.topic_id if known else 0, packet.msg_id, code, granted,
                                             self._long()), sender))
            return
        if any(c in packet.topic_name for c in "#+"):
            rec["violations"].append("wildcard subscription %s" % packet.topic_name)
        topic_type, ident = lt.classify(packet.topic_name)
        self._check_ident(link, packet.topic_name, topic_type, ident, rec)
        code = self.options.suback_code
        topic_id = 0
        if code == mqttsn.ACCEPTED:
            existing = [t for t in link.to_hub.values() if t.name == packet.topic_name]
            topic_id = existing[0].topic_id if existing else self._new_topic_id(link)
            link.to_hub[topic_id] = Topic(topic_id, packet.topic_name, topic_type, ident, "subscribed", granted)
        rec["topic"] = {"name": packet.topic_name, "type": topic_type, "id": topic_id}
        out.append((mqttsn.encode_suback(topic_id, packet.msg_id, code, granted, self._long()), sender))
        if topic_type == lt.INFO_GET:
            self._maybe_ask_info(link, out)

    def _maybe_ask_info(self, link: HubLink, out) -> None:
        if not self.options.auto_info or link.info_asked:
            return
        topic = next((t for t in link.to_hub.values() if t.topic_type == lt.INFO_GET), None)
        if topic is None:
            return
        version = self.options.protocol_version if self.options.protocol_version >= 6 else None
        self._asked_info(link, version)
        body = payloads.frame(lt.INFO_GET, payloads.info_request(link.msg_id(), version))
        qos = self.options.qos
        msg_id = link.packet_id() if qos in (1, 2) else 0
        out.append((mqttsn.encode_publish(topic.topic_id, msg_id, body, qos=qos, topic_id_type=topic.id_type,
                                          long_length=self._long()), link.address))

    def _asked_info(self, link: HubLink, version: Optional[int]) -> None:
        """From version 6 on, the hub takes the handshake topics at their agreed ids."""
        link.info_asked = True
        link.protocol_version = version if version is not None and version >= 6 else 5
        if link.protocol_version < 6:
            return
        for topic_type in (lt.PAIRING_HANDSHAKE, lt.PAIRING_HANDSHAKE_RESULT, lt.DISCONNECT,
                           lt.SESSION_HANDSHAKE, lt.SESSION_HANDSHAKE_RESULT):
            self._fix_topic(link, lt.fixed_id(topic_type), lt.device_topic(topic_type, link.client_id),
                            topic_type, link.client_id)

    def _on_publish(self, packet, sender, rec, out) -> None:
        link = self._link_of(sender, rec)
        if link is None:
            return
        topic = link.from_hub.get(packet.topic_id)
        wrong_kind = topic is not None and (
            packet.topic_id_type == mqttsn.TOPIC_SHORT_NAME
            or (topic.origin == "registered" and packet.topic_id_type != mqttsn.TOPIC_NORMAL))
        if topic is None or wrong_kind:
            if packet.qos == 1:
                out.append((mqttsn.encode_puback(packet.topic_id, packet.msg_id,
                                                 mqttsn.REJECTED_INVALID_TOPIC_ID, self._long()), sender))
            rec["refused"] = "PUBLISH on %s topic id %d" % ("a wrongly typed" if wrong_kind else "unknown",
                                                             packet.topic_id)
            return
        if packet.qos == -1:
            rec["violations"].append("PUBLISH of QoS -1 from a connected client")
        if packet.qos == 1:
            out.append((mqttsn.encode_puback(packet.topic_id, packet.msg_id, mqttsn.ACCEPTED, self._long()), sender))
        elif packet.qos == 2:
            link.qos2_pending[packet.msg_id] = packet.topic_id
            out.append((mqttsn.encode_msg_id_only(mqttsn.PUBREC, packet.msg_id, self._long()), sender))
        rec["topic"] = {"name": topic.name, "type": topic.topic_type, "id": topic.topic_id}
        self._on_topic_data(link, topic, packet.data, rec, out)

    def _on_topic_data(self, link: HubLink, topic: Topic, data: bytes, rec: dict, out) -> None:
        try:
            rec["frame"] = self._read_frame(link, topic, data)
        except (payloads.BadPayload, CryptoError, AppError) as exc:
            rec["refused"] = "topic %s: %s" % (topic.name, exc)
            return
        frame = rec["frame"]
        answer = frame["payload"]
        kind = frame["topic_type"]
        if kind == lt.INFO_GET_RESULT:
            if link.info is None and self.options.auto_session:
                threading.Thread(target=self._auto_session, args=(link,), name="app-auto", daemon=True).start()
            link.info = answer
            if answer.get("client_id") not in (None, link.client_id):
                rec["violations"].append("information names client %s, the hub connected as %s"
                                         % (answer["client_id"], link.client_id))
        elif kind == lt.PAIRING_HANDSHAKE_RESULT:
            self._on_pairing_handshake_result(link, frame)
        elif kind == lt.PAIRING_RESULT:
            if answer["result"] == 0:
                link.pairing = {"pairing_id": answer["pairing_id"], "signature": answer["signature"]}
            link.pairing_session = None
        elif kind == lt.SESSION_HANDSHAKE_RESULT:
            self._on_session_handshake_result(link, frame)
        elif kind == lt.GW_RESULT and frame["payload_type"] == gp.TRANSPARENT_TOAPP:
            self._answer_transparent(link, topic.ident, frame, rec, out)

    # Keys are taken on here, on the receive thread, so that the hub's next
    # message on a new topic already finds them.

    def _on_pairing_handshake_result(self, link: HubLink, frame: dict) -> None:
        agreement, link.pending_pairing = link.pending_pairing, None
        answer = frame["payload"]
        if answer["result"] != 0:
            return
        if agreement is None:
            frame["error"] = "a pairing handshake result nobody asked for"
            return
        try:
            key = _agreed_key(agreement, answer)
        except CryptoError as exc:
            frame["error"] = "pairing key: %s" % exc
            return
        link.pairing_session = {"id": answer["session_id"], "key": key, "agreement": agreement}
        if link.protocol_version >= 6:
            for topic_type in (lt.PAIRING, lt.PAIRING_RESULT):
                self._fix_topic(link, lt.fixed_id(topic_type), lt.device_topic(topic_type, answer["session_id"]),
                                topic_type, answer["session_id"])

    def _on_session_handshake_result(self, link: HubLink, frame: dict) -> None:
        pending, link.pending_session = link.pending_session, None
        answer = frame["payload"]
        if answer["result"] != 0 or "session_id" not in answer:
            return
        if pending is None:
            frame["error"] = "a session handshake result nobody asked for"
            return
        agreement, ranges = pending
        try:
            key = _agreed_key(agreement, answer)
        except CryptoError as exc:
            frame["error"] = "session key: %s" % exc
            return
        self._take_session(link, answer["session_id"], key, agreement.form, ranges)

    def _read_frame(self, link: HubLink, topic: Topic, data: bytes) -> dict:
        if topic.topic_type in lt.GATEWAY_TOPICS:
            key = link.session_keys.get(topic.ident)
            if key is None:
                raise AppError("no session %s" % topic.ident)
            payload_type, payload = gp.open_envelope(local_crypto.aes_decrypt(key, data))
            out = gp.parse_payload(payload_type, payload)
            out.update({"topic_type": topic.topic_type, "topic": topic.name, "ident": topic.ident})
            return out
        if topic.topic_type not in lt.DEVICE_TOPICS:
            return {"topic_type": topic.topic_type, "topic": topic.name, "payload": data.hex()}
        plain = self._decrypt_device_topic(link, topic, data)
        frame_type, payload = payloads.unframe(plain, "frame")
        if frame_type != topic.topic_type:
            raise payloads.BadPayload("frame type %d on a topic of type %d" % (frame_type, topic.topic_type))
        parser = payloads.PARSERS.get(frame_type)
        if parser is None:
            raise payloads.BadPayload("the hub does not send topic type %d" % frame_type)
        return {"topic_type": frame_type, "topic": topic.name, "ident": topic.ident, "payload": parser(payload),
                "raw": payload.hex()}

    def _decrypt_device_topic(self, link: HubLink, topic: Topic, data: bytes) -> bytes:
        kind = lt.key_kind(topic.topic_type)
        if kind == lt.PLAIN:
            return data
        if kind == lt.PAIRING_KEY:
            if link.pairing_session is None or link.pairing_session["id"] != topic.ident:
                raise AppError("no pairing session %s" % topic.ident)
            return local_crypto.aes_decrypt(link.pairing_session["key"], data)
        if kind == lt.SIGNATURE_KEY:
            # A refused handshake is answered in plain: message id and 1.
            if len(data) % local_crypto.BLOCK:
                return data
            return local_crypto.aes_decrypt(self._signature_key(link), data)
        key = link.session_keys.get(topic.ident)
        if key is None:
            raise AppError("no session %s" % topic.ident)
        return local_crypto.aes_decrypt(key, data)

    def _on_puback(self, packet, sender, rec, out) -> None:
        if self._link_of(sender, rec) is None:
            return
        if packet.return_code != mqttsn.ACCEPTED:
            rec["rejected"] = packet.return_code

    def _on_pubrel(self, packet, sender, rec, out) -> None:
        link = self._link_of(sender, rec)
        if link is None:
            return
        if link.qos2_pending.pop(packet.msg_id, None) is None:
            rec["violations"].append("PUBREL for message id %d never received" % packet.msg_id)
        out.append((mqttsn.encode_msg_id_only(mqttsn.PUBCOMP, packet.msg_id, self._long()), sender))

    def _on_ack_only(self, packet, sender, rec, out) -> None:
        self._link_of(sender, rec)

    def _on_pingreq(self, packet, sender, rec, out) -> None:
        link = self._link_of(sender, rec)
        if link is None:
            return
        if packet.client_id is not None and packet.client_id != link.client_id:
            rec["violations"].append("PINGREQ names client %s, the hub connected as %s"
                                     % (packet.client_id, link.client_id))
        if self.options.answer_ping:
            out.append((mqttsn.encode_pingresp(self._long()), sender))
        else:
            rec["ignored"] = "PINGREQ not answered (answer_ping off)"

    def _on_disconnect(self, packet, sender, rec, out) -> None:
        link = self._link_of(sender, rec)
        if link is None:
            return
        link.state = "disconnected"
        # The gateway acknowledges a client's DISCONNECT with its own.
        out.append((mqttsn.encode_disconnect(None, self._long()), sender))

    def _on_unsubscribe(self, packet, sender, rec, out) -> None:
        link = self._link_of(sender, rec)
        if link is None:
            return
        for topic_id in [i for i, t in link.to_hub.items() if t.origin == "subscribed" and (
                t.name == packet.topic_name if packet.topic_id_type == mqttsn.TOPIC_NORMAL
                else i == packet.topic_id)]:
            del link.to_hub[topic_id]
        out.append((mqttsn.encode_msg_id_only(mqttsn.UNSUBACK, packet.msg_id, self._long()), sender))

    def _on_searchgw(self, packet, sender, rec, out) -> None:
        out.append((mqttsn.encode_gwinfo(self.gateway_id, b"", self._long()), sender))

    def _on_other_gateway(self, packet, sender, rec, out) -> None:
        rec["ignored"] = "%s from another gateway" % packet.name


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
