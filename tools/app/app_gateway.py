"""The gateway requests of an app with a session: search, pair, handshake,
unpair, attributes, device list, tickets, transparent messages, and the
sub-device sessions that a handshake opens (on the device topics of the
sub-session, or through the subdevice/operation topics).

`GatewayRequests` is a part of `App` (app_core.py) and uses its state, lock
and publishing; the blocking calls wait for the gateway's answer in the
record and raise `AppError` when it does not come. `_answer_transparent`
runs on the receive thread under the set's lock and only appends datagrams
to send.
"""

import secrets
from typing import List, Optional, Sequence, Tuple

from . import gateway_payloads as gp, local_crypto, local_topics as lt, mqttsn, payloads

DEFAULT_TIMEOUT = 10.0
AUTO = "auto"
# Local answer topic type of each sub-device session request.
SUBDEVICE_ANSWERS = {lt.DATAPOINT_SET: lt.DATAPOINT_SET_RESULT, lt.DATAPOINT_GET: lt.DATAPOINT_GET_RESULT,
                     lt.TICKET_GET: lt.TICKET_GET_RESULT, lt.PROBE: lt.PROBE_RESULT}
VIA_TOPIC, VIA_OPERATION = "topic", "operation"


def request_topic_type(payload_type: int) -> int:
    """The gateway topic a request goes on."""
    return lt.GW_SUBDEVICE if payload_type in gp.SUBDEVICE_REQUESTS else lt.GW_MODULE


class GatewayRequests:
    """Gateway requests and sub-device sessions of an `App`."""

    # -- requests on the subdevice and module topics

    def gateway_request(self, payload_type: int, payload: bytes, link=None, wait: bool = True,
                        timeout: float = DEFAULT_TIMEOUT) -> Optional[dict]:
        """Sends a request (the payload with its head) on the topic its type
        belongs to; the parsed answer with the same message id and sequence,
        or None for a request that gets none (or `wait` off)."""
        link = link or self.link()
        session = self._need_session(link)
        answer = gp.answer_type(payload_type)
        with self._cond:
            since = self._owner.seq
        self.publish_gateway(request_topic_type(payload_type), payload_type, payload, link, timeout)
        if answer is None or not wait:
            return None
        ids = (int.from_bytes(payload[:4], "big"), int.from_bytes(payload[4:6], "big")) if len(payload) >= 6 \
            else None

        def matches(frame):
            parsed = frame.get("parsed") or {}
            return (frame["topic_type"] == lt.GW_RESULT and frame["ident"] == session["id"]
                    and frame["payload_type"] == answer
                    and (ids is None or (parsed.get("msg_id"), parsed.get("seq")) == ids))
        frame = self._wait_where(link, matches, since, timeout, "the answer %d (%s)" % (answer, gp.name_of(answer)))
        return frame["parsed"]

    def gateway_request_datagram(self, payload_type: int, payload: bytes, link=None,
                                 timeout: float = DEFAULT_TIMEOUT) -> bytes:
        """The datagram of a request (the payload with its head) as
        `gateway_request` sends it, built but not sent: for a client that
        times from its own send."""
        link = link or self.link()
        session = self._need_session(link)
        topic = self.topic_to_hub(link, request_topic_type(payload_type), session["id"], timeout)
        body = local_crypto.aes_encrypt(session["key"], payloads.frame(payload_type, payload))
        return self.publish_datagram(link, topic, body)[0]

    def _head_ids(self, link) -> Tuple[int, int]:
        with self._cond:
            return secrets.randbits(32), link.msg_id()

    def search_devices(self, flag: Optional[int] = gp.FLAG_LIST, offset: Optional[int] = None,
                       limit: Optional[int] = None, text: Optional[str] = None, query=None,
                       include: Sequence[str] = (), exclude: Sequence[str] = (), link=None,
                       timeout: float = DEFAULT_TIMEOUT) -> dict:
        """query: a dict (sent as JSON), bytes, or None; `include` and
        `exclude` alone make a query of product ids."""
        link = link or self.link()
        if isinstance(query, dict):
            query = gp.search_query(query.get("lim"), query.get("oft"), query.get("f"),
                                    query.get("par", {}).get("dpid", ()), query.get("not", {}).get("dpid", ()))
        elif query is None and (include or exclude):
            query = gp.search_query(include=include, exclude=exclude)
        elif isinstance(query, str):
            query = query.encode("utf-8")
        data = gp.device_search(*self._head_ids(link), flag, offset, limit, text, query)
        return self.gateway_request(gp.DEVICE_SEARCH, data, link, timeout=timeout)

    def pair_device(self, mac, product_id: str, link=None, timeout: float = DEFAULT_TIMEOUT) -> dict:
        link = link or self.link()
        return self.gateway_request(gp.DEVICE_PAIR, gp.device_pair(*self._head_ids(link), mac, product_id), link,
                                    timeout=timeout)

    def unpair_device(self, mac, product_id: str, link=None, timeout: float = DEFAULT_TIMEOUT) -> dict:
        link = link or self.link()
        return self.gateway_request(gp.DEVICE_UNPAIR, gp.device_unpair(*self._head_ids(link), mac, product_id),
                                    link, timeout=timeout)

    def get_attribute(self, mac, product_id: str, attribute: int = gp.ATTRIBUTE_NAME, link=None,
                      timeout: float = DEFAULT_TIMEOUT) -> dict:
        link = link or self.link()
        data = gp.attribute_get(*self._head_ids(link), attribute, mac, product_id)
        return self.gateway_request(gp.ATTRIBUTE_GET, data, link, timeout=timeout)

    def set_attributes(self, mac, product_id: str, items: Sequence[Tuple[int, Optional[str]]], link=None,
                       timeout: float = DEFAULT_TIMEOUT) -> dict:
        link = link or self.link()
        data = gp.attribute_set(*self._head_ids(link), mac, product_id, [tuple(i) for i in items])
        return self.gateway_request(gp.ATTRIBUTE_SET, data, link, timeout=timeout)

    def set_device_name(self, mac, product_id: str, name: str, link=None, timeout: float = DEFAULT_TIMEOUT) -> dict:
        return self.set_attributes(mac, product_id, [(gp.ATTRIBUTE_NAME, name)], link, timeout)

    def list_devices(self, link=None, timeout: float = DEFAULT_TIMEOUT) -> dict:
        link = link or self.link()
        return self.gateway_request(gp.DEVICES_GET, gp.devices_get(*self._head_ids(link)), link, timeout=timeout)

    def get_device_tickets(self, devices: Sequence[Tuple[str, str]], link=None,
                           timeout: float = DEFAULT_TIMEOUT) -> dict:
        """devices: (MAC hex, product id) pairs."""
        link = link or self.link()
        data = gp.device_ticket_get(*self._head_ids(link), [tuple(d) for d in devices])
        return self.gateway_request(gp.DEVICE_TICKET_GET, data, link, timeout=timeout)

    def send_transparent(self, msg_type: int, text, link=None, timeout: float = DEFAULT_TIMEOUT) -> dict:
        link = link or self.link()
        data = gp.transparent_to_gateway(*self._head_ids(link), msg_type, text)
        return self.gateway_request(gp.TRANSPARENT_TOGW, data, link, timeout=timeout)

    # -- sub-device sessions

    def handshake_device(self, mac, product_id: str, topic_ids=AUTO, link=None,
                         timeout: float = DEFAULT_TIMEOUT) -> dict:
        """The handshake; on result 0 the sub-device session is kept. With
        `topic_ids` AUTO a range is named when the gateway reads one: a
        version-6 session whose gateway topics were not agreed by id."""
        link = link or self.link()
        with self._cond:
            if topic_ids == AUTO:
                topic_ids = self._new_subdevice_range(link) if self._wants_range(link) else None
        data = gp.device_handshake(*self._head_ids(link), mac, product_id, topic_ids)
        answer = self.gateway_request(gp.DEVICE_HANDSHAKE, data, link, timeout=timeout)
        if answer["result"] == 0:
            mac_text = mac.upper() if isinstance(mac, str) else bytes(mac).hex().upper()
            answer["subsession"] = self.add_subdevice_session(
                answer["session_id"], bytes.fromhex(answer["session_key"]), link, mac_text, product_id, topic_ids)
        return answer

    def _wants_range(self, link) -> bool:
        session = self._need_session(link)
        agreed = any(kind == 2 and count >= 3 for kind, _, count in session.get("ranges", ()))
        return link.protocol_version >= 6 and not agreed

    def _new_subdevice_range(self, link) -> Tuple[int, int]:
        """Ids no topic of this link uses, reserved from now on."""
        size = lt.SUBDEVICE_RANGE_SIZE
        first = self.options.subdevice_base
        taken = set(link.to_hub) | set(link.from_hub) | link.reserved_ids
        while any(i in taken for i in range(first, first + size)):
            first += size
        if first + size > 0xFFFF:
            raise self._error("no free topic ids for a sub-device session")
        link.reserved_ids.update(range(first, first + size))
        return first, size

    def subdevice_sessions(self, link=None) -> List[dict]:
        link = link or self.link()
        with self._cond:
            return [dict(s) for s in link.subsessions.values()]

    def find_subdevice_session(self, mac, product_id: str, link=None) -> Optional[dict]:
        link = link or self.link()
        mac_text = mac.upper() if isinstance(mac, str) else bytes(mac).hex().upper()
        with self._cond:
            for sub in link.subsessions.values():
                if (sub["mac"], sub["product_id"]) == (mac_text, product_id):
                    return dict(sub)
        return None

    def subdevice_request(self, session_hex: str, request_type: int, data: bytes, via: str = VIA_TOPIC,
                          link=None, timeout: float = DEFAULT_TIMEOUT) -> Optional[dict]:
        """A request of a sub-device session, on its own device topic or
        through the subdevice/operation topic; the parsed answer (None for
        a reset, which has none)."""
        link = link or self.link()
        session_hex = session_hex.lower()
        answer = SUBDEVICE_ANSWERS.get(request_type)
        with self._cond:
            since = self._owner.seq
            if session_hex not in link.subsessions:
                raise self._error("no sub-device session %s" % session_hex)
        if via == VIA_OPERATION:
            operation = gp.subdevice_operation(bytes.fromhex(session_hex), request_type, data)
            self.publish_gateway(lt.GW_SUBDEVICE_OPERATION, gp.SUBDEVICE_OPERATION, operation, link, timeout)
        elif via == VIA_TOPIC:
            self.publish(link, request_type, data, session_hex, timeout=timeout)
        else:
            raise ValueError("via is %s or %s" % (VIA_TOPIC, VIA_OPERATION))
        if answer is None:
            return None

        def direct(frame):
            return frame["topic_type"] == answer and frame.get("ident") == session_hex

        def wrapped(frame):
            parsed = frame.get("parsed") or {}
            return (frame["topic_type"] == lt.GW_SUBDEVICE_OPERATION_RESULT
                    and frame.get("payload_type") == gp.SUBDEVICE_OPERATION_RESULT
                    and parsed.get("session_id", "").lower() == session_hex and parsed.get("packet_type") == answer)
        frame = self._wait_where(link, lambda f: direct(f) or wrapped(f), since, timeout,
                                 "the sub-device answer of type %d" % answer)
        if direct(frame):
            return dict(frame["payload"], via=VIA_TOPIC)
        return dict(frame["parsed"].get("answer") or {"packet": frame["parsed"]["packet"]}, via=VIA_OPERATION)

    def subdevice_set_datapoints(self, session_hex: str, datapoints: Optional[List[dict]] = None,
                                 name: Optional[str] = None, via: str = VIA_TOPIC, link=None,
                                 timeout: float = DEFAULT_TIMEOUT) -> dict:
        link = link or self.link()
        data = payloads.datapoint_set(*self._head_ids(link), datapoints, name)
        return self.subdevice_request(session_hex, lt.DATAPOINT_SET, data, via, link, timeout)

    def subdevice_get_datapoints(self, session_hex: str, via: str = VIA_TOPIC, link=None,
                                 timeout: float = DEFAULT_TIMEOUT) -> dict:
        link = link or self.link()
        return self.subdevice_request(session_hex, lt.DATAPOINT_GET, payloads.short_request(*self._head_ids(link)),
                                      via, link, timeout)

    def subdevice_probe(self, session_hex: str, indexes: List[int], via: str = VIA_OPERATION, link=None,
                        timeout: float = DEFAULT_TIMEOUT) -> dict:
        """Probe topics are not part of a sub-device session: through the operation topic by default."""
        link = link or self.link()
        return self.subdevice_request(session_hex, lt.PROBE, payloads.probe_request(*self._head_ids(link), indexes),
                                      via, link, timeout)

    def subdevice_ticket(self, session_hex: str, via: str = VIA_TOPIC, link=None,
                         timeout: float = DEFAULT_TIMEOUT) -> dict:
        link = link or self.link()
        return self.subdevice_request(session_hex, lt.TICKET_GET, payloads.short_request(*self._head_ids(link)),
                                      via, link, timeout)

    def switch_device(self, mac, product_id: str, index: int, value, dp_type: str = "bool",
                      via: str = VIA_TOPIC, link=None, timeout: float = DEFAULT_TIMEOUT) -> dict:
        """Sets one datapoint through a sub-device session, opening one first
        when this app has none with the device."""
        link = link or self.link()
        sub = self.find_subdevice_session(mac, product_id, link)
        if sub is None:
            answer = self.handshake_device(mac, product_id, link=link, timeout=timeout)
            if answer["result"] != 0:
                raise self._error("handshake with %s %s answered %d" % (product_id, mac, answer["result"]))
            sub = answer["subsession"]
        answer = self.subdevice_set_datapoints(sub["id"], [{"index": index, "type": dp_type, "value": value}],
                                               via=via, link=link, timeout=timeout)
        return {"session": sub, "answer": answer}

    def wait_subdevice_sync(self, session_hex: str, since: int = 0, link=None,
                            timeout: float = DEFAULT_TIMEOUT) -> dict:
        """A datapoint sync of a sub-device session, on its own topic or
        through the operation result topic."""
        session_hex = session_hex.lower()

        def matches(frame):
            if frame["topic_type"] == lt.DATAPOINT_SYNC:
                return frame.get("ident") == session_hex
            parsed = frame.get("parsed") or {}
            return (frame["topic_type"] == lt.GW_SUBDEVICE_OPERATION_RESULT
                    and parsed.get("session_id", "").lower() == session_hex
                    and parsed.get("packet_type") == lt.DATAPOINT_SYNC)
        frame = self._wait_where(link, matches, since, timeout, "a sync of sub-device session %s" % session_hex)
        return frame["payload"] if frame["topic_type"] == lt.DATAPOINT_SYNC else frame["parsed"]["answer"]

    # -- events and transparent messages from the gateway

    def events(self, kind: Optional[int] = None, since: int = 0) -> List[dict]:
        """Device events (32) on the event topic, parsed."""
        return [f["parsed"] for f in self.frames(lt.GW_EVENT, since)
                if f.get("payload_type") == gp.DEVICE_EVENT and (kind is None or f["parsed"]["kind"] == kind)]

    def wait_event(self, kind: Optional[int] = None, since: int = 0, timeout: float = DEFAULT_TIMEOUT) -> dict:
        def matches(frame):
            return (frame["topic_type"] == lt.GW_EVENT and frame.get("payload_type") == gp.DEVICE_EVENT
                    and (kind is None or frame["parsed"]["kind"] == kind))
        return self._wait_where(None, matches, since, timeout, "a device event")["parsed"]

    def _answer_transparent(self, link, ident: str, frame: dict, rec: dict, out: list) -> None:
        """Answers a transparent message (102) with 103 on the module topic
        of the same session. Receive thread, under the lock."""
        if not self.options.answer_transparent:
            rec["ignored"] = "transparent message not answered (answer_transparent off)"
            return
        topic = next((t for t in link.to_hub.values() if t.topic_type == lt.GW_MODULE and t.ident == ident), None)
        if topic is None:
            rec["ignored"] = "transparent message not answered: the hub has no module topic of session %s" % ident
            return
        parsed = frame["parsed"]
        data = gp.transparent_to_app_result(parsed["tick"], parsed["seq"], self.options.transparent_result)
        body = local_crypto.aes_encrypt(link.session_keys[ident], gp.envelope(gp.TRANSPARENT_TOAPP_RESULT, data))
        qos = self.options.qos
        msg_id = link.packet_id() if qos in (1, 2) else 0
        out.append((mqttsn.encode_publish(topic.topic_id, msg_id, body, qos=qos, topic_id_type=topic.id_type,
                                          long_length=self._long()), link.address))
        frame["answered"] = self.options.transparent_result

    # -- waiting

    def _wait_where(self, link, predicate, since: int, timeout: float, what: str) -> dict:
        """The first accepted frame since `since` (from `link`'s hub when
        given) that `predicate` takes."""
        def find():
            for r in self._owner.records(self.name, since, "in"):
                f = r.get("frame")
                if f is not None and r["refused"] is None and (link is None or r["from"] == link.address_text) \
                        and predicate(f):
                    return f
            return None
        found = []
        self._wait(lambda: found.append(find()) or found[-1] is not None, timeout, what)
        return found[-1]
