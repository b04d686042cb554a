"""What an app knows of itself and of each hub connected to it: its options,
the topics on both sides and a hub's pairing and sessions. `App`
(app_core.py) keeps this state under its set's lock.
"""

from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from . import local_crypto, local_topics as lt, mqttsn
from .local_crypto import KeyAgreement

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
