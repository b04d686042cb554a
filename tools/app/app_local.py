"""The local protocol's requests of an app to a hub: pairing (with or
without a ticket), sessions with either key agreement and the sub-device
sessions the gateway hands out, then datapoints, probe, tickets, reset and
disconnect.

`LocalRequests` is a part of `App` (app_core.py) and uses its state, lock
and publishing; the blocking calls wait for the hub's answer in the record
and raise `AppError` when it does not come.
"""

import secrets
import time
from typing import List, Optional, Tuple

from . import local_crypto, local_topics as lt, mqttsn, payloads
from .app_state import DEFAULT_TIMEOUT, AppError, HubLink, Topic
from .local_crypto import KeyAgreement


def _checked(frame: dict) -> dict:
    """The answer of a handshake whose key this side could not accept raises."""
    if frame.get("error"):
        raise AppError(frame["error"])
    return frame["payload"]


class LocalRequests:
    """Pairing, sessions, datapoints, probe and tickets of an `App`."""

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
