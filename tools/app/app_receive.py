"""An app's side of the hub's messages, on the set's receive thread under
its lock: the MQTT-SN gateway's answers to CONNECT, REGISTER, SUBSCRIBE,
PUBLISH and the rest, the device information asked for as soon as its topic
is there, the hub's payloads decrypted and checked, and the keys of answered
handshakes taken on. What is wrong is noted in the record as refused or as a
violation; what to answer is appended to `out`, sent after the lock.

`HubMessages` is a part of `App` (app_core.py), which dispatches each
datagram to these handlers.
"""

import threading
import time
from typing import Optional

from . import gateway_payloads as gp, local_crypto, local_topics as lt, mqttsn, payloads, zarni_packets
from .app_state import Address, AppError, HubLink, Topic
from .local_crypto import CryptoError, KeyAgreement


def _agreed_key(agreement: KeyAgreement, answer: dict) -> bytes:
    """The key of an answered key agreement; the hub must answer in the form asked."""
    if answer["key_size"] != agreement.size:
        raise CryptoError("the hub answered a %d-byte key to a %d-byte one" % (answer["key_size"], agreement.size))
    return agreement.key(answer["public_key"])


class HubMessages:
    """The receive side of an `App`."""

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
