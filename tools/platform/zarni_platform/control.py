"""Control interface: JSON lines over TCP on the loopback address.

Each request is one JSON object on one line, {"cmd": NAME, ...arguments}; each
answer is one line, {"ok": true, ...results} or {"ok": false, "error": TEXT}.
Bytes travel as hexadecimal text. The same Controller serves in-process callers.
"""

import secrets
from typing import Callable

from tools.common.control_port import CommandSet

from . import protocol as p
from .catalog import CatalogError
from .http_api import FaultRule
from .mqtt_link import LinkError

_REQUIRED = object()


class CommandError(ValueError):
    pass


def _arg(args: dict, name: str, kind=int, default=_REQUIRED):
    if name not in args or args[name] is None:
        if default is _REQUIRED:
            raise CommandError("missing argument \"%s\"" % name)
        return default
    value = args[name]
    try:
        if kind is int and isinstance(value, bool):
            raise ValueError
        return kind(value)
    except (TypeError, ValueError):
        raise CommandError("argument \"%s\" must be %s" % (name, kind.__name__))


def _hex(args: dict, name: str, default=_REQUIRED) -> bytes:
    text = _arg(args, name, str, default)
    if isinstance(text, bytes):
        return text
    try:
        return bytes.fromhex(text)
    except ValueError:
        raise CommandError("argument \"%s\" must be hexadecimal text" % name)


class Controller(CommandSet):
    errors = (CommandError, p.ProtocolError, CatalogError, LinkError, ValueError)

    def __init__(self, standin):
        self.s = standin

    # -- general

    def cmd_ping(self, args):
        return {}

    def cmd_state(self, args):
        return {"state": self.s.state()}

    def cmd_shutdown(self, args):
        self.s.stop_requested.set()
        return {}

    def cmd_errors(self, args):
        return {"errors": self.s.link.errors()}

    # -- devices

    def cmd_devices(self, args):
        return {"devices": self.s.registry.devices()}

    def _match(self, args) -> Callable:
        device_id = _arg(args, "device_id", int, None)
        mac = _arg(args, "mac", str, None)
        product_id = _arg(args, "product_id", str, None)
        if device_id is None and mac is None:
            raise CommandError("give \"device_id\" or \"mac\"")
        return lambda d: ((device_id is None or d.device_id == device_id)
                          and (mac is None or d.mac == mac.upper())
                          and (product_id is None or d.product_id == product_id))

    def _wait_device(self, args, condition) -> dict:
        match = self._match(args)
        device = self.s.registry.wait(lambda d: match(d) and condition(d), _arg(args, "timeout", float, 10.0))
        if device is None:
            raise CommandError("timed out")
        return {"device": device}

    def cmd_device(self, args):
        match = self._match(args)
        device = self.s.registry.wait(match, 0)
        if device is None:
            raise CommandError("no such device")
        return {"device": device}

    def cmd_wait_activated(self, args):
        return self._wait_device(args, lambda d: True)

    def cmd_wait_online(self, args):
        return self._wait_device(args, lambda d: d.online)

    def cmd_wait_offline(self, args):
        return self._wait_device(args, lambda d: not d.online)

    def cmd_activate(self, args):
        result, device = self.s.registry.activate(_arg(args, "product_id", str), _arg(args, "mac", str),
                                                  _arg(args, "serial", str, None), _arg(args, "gateway_id", int, None))
        if device is None:
            raise CommandError("activation refused with result %d" % result)
        return {"device": device}

    def cmd_activation_fault(self, args):
        self.s.registry.set_activation_fault(_arg(args, "mac", str), _arg(args, "code", int, None),
                                             _arg(args, "count", int, None))
        return {}

    def cmd_online_fault(self, args):
        self.s.registry.set_online_fault(_arg(args, "device_id"), _arg(args, "code", int, None),
                                         _arg(args, "count", int, None))
        return {}

    def cmd_clear_faults(self, args):
        self.s.registry.clear_faults()
        self.s.http.faults.clear()
        return {}

    # -- requests to devices

    def _request(self, args, ptype: int, answer_type: int, build: Callable[[int], bytes]) -> dict:
        device_id = _arg(args, "device_id")
        msg_id = _arg(args, "msg_id", int, None) or self.s.link.next_msg_id()
        body = build(msg_id)
        answer = self.s.link.request(device_id, p.topic_for(ptype, device_id), ptype, body, answer_type, msg_id,
                                     _arg(args, "timeout", float, 5.0))
        return {"msg_id": msg_id, "answered": answer is not None, "answer": answer}

    def cmd_send_set(self, args):
        if "payload" in args:
            payload = _hex(args, "payload")
        else:
            datapoints = args.get("datapoints")
            if not isinstance(datapoints, list):
                raise CommandError("give \"datapoints\" (array) or \"payload\" (hex)")
            block = p.DataPointBlock(flag=_arg(args, "flag", int, p.FLAG_DEFAULT), name=_arg(args, "name", str, None),
                                     datapoints=[p.DataPoint.from_json(dp) for dp in datapoints])
            payload = p.encode_block(block)
        return self._request(args, p.TOPIC_SET, p.TOPIC_SET_RESULT, lambda msg_id: p.build_set_body(msg_id, payload))

    def cmd_send_read(self, args):
        return self._request(args, p.TOPIC_READ, p.TOPIC_READ_RESULT, p.build_read_request)

    def cmd_send_probe(self, args):
        return self._request(args, p.TOPIC_PROBE, p.TOPIC_PROBE_RESULT, p.build_read_request)

    def cmd_request_ticket(self, args):
        return self._request(args, p.TOPIC_TICKET, p.TOPIC_TICKET_RESULT, p.build_ticket_request)

    def cmd_verify_ticket(self, args):
        ticket = _arg(args, "ticket")
        value = _arg(args, "value", int, None)
        if value is None:
            value = secrets.randbelow(0xFFFFFFFF)
        return self._request(args, p.TOPIC_VERIFY, p.TOPIC_VERIFY_RESULT,
                             lambda msg_id: p.build_verify_request(msg_id, value, ticket))

    # -- system events and raw messages

    def _publish_event(self, event: int, data: bytes) -> dict:
        payload = p.pack_envelope(p.TOPIC_SYS_EVENT, p.build_sys_event(event, data))
        self.s.link.publish(p.topic_for(p.TOPIC_SYS_EVENT), payload)
        return {"topic": p.topic_for(p.TOPIC_SYS_EVENT), "payload": payload.hex()}

    def cmd_send_sys_event(self, args):
        return self._publish_event(_arg(args, "event"), _hex(args, "data", b""))

    def cmd_send_time(self, args):
        fields = args.get("time")
        if fields is None:
            t = self.s.registry.now()
        elif isinstance(fields, dict):
            t = _platform_time(fields)
        else:
            raise CommandError("\"time\" must be an object")
        return dict(self._publish_event(p.EVENT_TIME, p.build_time_data(t)), time=t.to_json())

    def cmd_set_time(self, args):
        fields = args.get("time")
        self.s.registry.set_time(_platform_time(fields) if fields is not None else None)
        return {"time": self.s.registry.now().to_json()}

    def cmd_kick_off(self, args):
        device_id = _arg(args, "device_id")
        result = self._publish_event(p.EVENT_KICK_OFF, p.build_kick_off_data(device_id))
        self.s.registry.mark_kicked(device_id)
        return result

    def cmd_scene_update(self, args):
        entries = args.get("entries")
        if not isinstance(entries, list):
            raise CommandError("\"entries\" must be an array")
        updates = [p.SceneUpdate(_arg(e, "device_id"), _arg(e, "scene_id", str), _arg(e, "update_type", int, 2))
                   for e in entries]
        return self._publish_event(p.EVENT_SCENES, p.build_scene_update_data(updates))

    def cmd_send_activation_result(self, args):
        records = []
        for rec in args.get("records") or []:
            records.append(p.ActivationRecord(bytes.fromhex(_arg(rec, "mac", str)), _arg(rec, "result", int, 0),
                                              _arg(rec, "device_id", int, 0), _arg(rec, "device_key", str, "")))
        payload = p.pack_envelope(p.TOPIC_ACTIVATE_RESULT, p.build_activation_result(records))
        self.s.link.publish(p.topic_for(p.TOPIC_ACTIVATE_RESULT), payload)
        return {"payload": payload.hex()}

    def cmd_send_raw(self, args):
        topic = _arg(args, "topic", str)
        self.s.link.publish(topic, _hex(args, "payload"), _arg(args, "qos", int, 1))
        return {}

    # -- what was received

    def cmd_received(self, args):
        direction = _arg(args, "direction", str, "in")
        records = self.s.recorder.mqtt(direction=None if direction == "all" else direction,
                                       topic=_arg(args, "topic", str, None), prefix=_arg(args, "prefix", str, None),
                                       since=_arg(args, "since", int, 0))
        return {"records": [r.to_json() for r in records], "last_seq": self.s.recorder.last_seq()}

    def cmd_last_seq(self, args):
        return {"last_seq": self.s.recorder.last_seq()}

    def cmd_wait_received(self, args):
        topic = _arg(args, "topic", str, None)
        prefix = _arg(args, "prefix", str, None)
        rec = self.s.recorder.wait_mqtt(
            lambda r: r.direction == "in" and (topic is None or r.topic == topic)
            and (prefix is None or r.topic.startswith(prefix)),
            _arg(args, "timeout", float, 10.0), _arg(args, "since", int, 0))
        if rec is None:
            raise CommandError("timed out")
        return {"record": rec.to_json()}

    def cmd_http_requests(self, args):
        records = self.s.recorder.http(_arg(args, "path_prefix", str, None), _arg(args, "since", int, 0))
        return {"requests": [r.to_json() for r in records], "last_seq": self.s.recorder.last_seq()}

    def cmd_clear_received(self, args):
        self.s.recorder.clear()
        return {}

    # -- HTTP switches, tokens, scenes, catalog

    def cmd_http_fault(self, args):
        rule = FaultRule(_arg(args, "kind", str), _arg(args, "path", str, ""), _arg(args, "method", str, None),
                         _arg(args, "status", int, 500), _arg(args, "seconds", float, 35.0),
                         _arg(args, "count", int, None))
        self.s.http.faults.add(rule)
        return {"faults": self.s.http.faults.rules()}

    def cmd_http_faults_clear(self, args):
        self.s.http.faults.clear()
        return {}

    def cmd_scene_token_lifetime(self, args):
        seconds = _arg(args, "seconds")
        if seconds < 1:
            raise CommandError("lifetime must be at least one second")
        self.s.http.tokens.scene_lifetime = seconds
        return {}

    def cmd_expire_tokens(self, args):
        self.s.http.tokens.expire_all()
        return {}

    def cmd_set_scenes(self, args):
        self.s.http.scenes.replace(args.get("scenes"))
        return {}

    def cmd_scenes(self, args):
        return {"scenes": self.s.http.scenes.all()}

    def cmd_firmware_reports(self, args):
        return {"reports": list(self.s.http.firmware_reports)}

    def cmd_products(self, args):
        return {"products": [prod.summary() for prod in self.s.catalog.products()]}

    def cmd_add_product(self, args):
        product = self.s.catalog.add_product(args.get("product") or {})
        self.s.reload_credentials()
        return {"product": product.summary()}

    def cmd_add_certificate(self, args):
        self.s.catalog.add_certificate(args.get("cid"), args.get("ckey"))
        self.s.reload_credentials()
        return {}

    def cmd_add_platform_token(self, args):
        self.s.catalog.add_platform_token(args.get("token"))
        return {}


def _platform_time(fields: dict) -> p.PlatformTime:
    try:
        return p.PlatformTime(**{k: int(fields[k]) for k in p.PlatformTime.__dataclass_fields__})
    except (KeyError, TypeError, ValueError):
        raise CommandError("time needs integer %s" % ", ".join(p.PlatformTime.__dataclass_fields__))
