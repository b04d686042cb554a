"""Control commands of the app stand-in: every App operation by name, with
JSON arguments ("app" names the app, "hub" an "ip:port" when an app has more
than one hub; bytes travel as hex)."""

import dataclasses
from typing import Optional

from tools.common.control_port import CommandSet

from .app_core import AppError, AppOptions, AppSet, HubLink
from .app_gateway import AUTO, VIA_OPERATION, VIA_TOPIC
from .local_crypto import CryptoError
from .payloads import BadPayload


def _bytes(value) -> Optional[bytes]:
    return None if value is None else bytes.fromhex(value)


def _pairing(value: Optional[dict]) -> Optional[dict]:
    return None if value is None else {"pairing_id": int(value["pairing_id"]), "signature": value["signature"]}


def _ranges(value):
    return None if value is None else [tuple(item) for item in value]


def _topic_ids(value):
    """"auto" (default), "none", or [first id, count]."""
    if value in (None, AUTO):
        return AUTO
    if value == "none":
        return None
    return (int(value[0]), int(value[1]))


class AppCommands(CommandSet):
    errors = (ValueError, AppError, CryptoError, BadPayload, KeyError)

    def __init__(self, apps: AppSet):
        self.apps = apps

    def _app(self, req):
        return self.apps.app(req.get("app") or next(iter(self.apps.apps), ""))

    def _link(self, app, req) -> Optional[HubLink]:
        hub = req.get("hub")
        if not hub:
            return None
        host, port = hub.rsplit(":", 1)
        return app.link((host, int(port)))

    def _timeout(self, req) -> float:
        return float(req.get("timeout") or 10.0)

    # -- apps

    def cmd_ping(self, req):
        return {}

    def cmd_status(self, req):
        return {"apps": [app.describe() for app in list(self.apps.apps.values())]}

    def cmd_add_app(self, req):
        options = {k: v for k, v in (req.get("options") or {}).items()}
        for name in ("device_range", "gateway_range"):
            if options.get(name) is not None:
                options[name] = tuple(options[name])
        app = self.apps.add_app(req.get("name"), int(req.get("port") or 0), **options)
        return {"app": app.describe()}

    def cmd_set_options(self, req):
        app = self._app(req)
        known = {f.name for f in dataclasses.fields(AppOptions)}
        changes = req.get("options") or {}
        unknown = sorted(set(changes) - known)
        if unknown:
            raise ValueError("unknown options %s" % ", ".join(unknown))
        with self.apps.cond:
            for name, value in changes.items():
                setattr(app.options, name, tuple(value) if name.endswith("_range") and value else value)
        return {"options": dataclasses.asdict(app.options)}

    # -- discovery

    def cmd_discovery(self, req):
        app = self._app(req)
        if req.get("on", True):
            app.start_discovery()
        else:
            app.stop_discovery()
        return {}

    def cmd_send_probe(self, req):
        app = self._app(req)
        packet = app.probe_packet(req.get("frame_type"), req.get("product_id"), req.get("mac"),
                                  int(req.get("version", 6)))
        to = (req.get("host") or app.options.broadcast, int(req.get("port") or app.options.hub_port))
        app.send_raw(packet, to)
        return {}

    def cmd_connect_request(self, req):
        app = self._app(req)
        host, port = req["to"].rsplit(":", 1)
        app.connect_request((host, int(port)), req.get("port"), int(req.get("version", 6)))
        return {}

    def cmd_wait_connected(self, req):
        app = self._app(req)
        link = app.wait_connected(self._timeout(req), int(req.get("count", 1)))
        return {"hub": link.address_text, "client_id": link.client_id}

    # -- the local protocol

    def cmd_wait_info(self, req):
        app = self._app(req)
        return {"info": app.wait_info(self._timeout(req), self._link(app, req))}

    def cmd_wait_session(self, req):
        app = self._app(req)
        return {"session": app.wait_session(self._timeout(req), self._link(app, req))}

    def cmd_request_info(self, req):
        app = self._app(req)
        version = req.get("version", -1)
        return {"info": app.request_info(self._link(app, req), version, float(req.get("timeout", 10.0)))}

    def cmd_pairing_handshake(self, req):
        app = self._app(req)
        return {"answer": app.pairing_handshake(
            self._link(app, req), req.get("key_form"), _bytes(req.get("ticket")), _bytes(req.get("extra")),
            req.get("p"), req.get("g"), req.get("private"), _bytes(req.get("p_bytes")),
            _bytes(req.get("public_bytes")), self._timeout(req))}

    def cmd_pairing_request(self, req):
        app = self._app(req)
        return {"answer": app.pairing_request(self._link(app, req), self._timeout(req))}

    def cmd_pair(self, req):
        app = self._app(req)
        return {"pairing": app.pair(self._link(app, req), req.get("key_form"), _bytes(req.get("ticket")),
                                    self._timeout(req))}

    def cmd_forget_pairing(self, req):
        app = self._app(req)
        app.forget_pairing(self._link(app, req), _pairing(req.get("pairing")))
        return {}

    def cmd_session_handshake(self, req):
        app = self._app(req)
        return {"answer": app.session_handshake(
            self._link(app, req), req.get("key_form"), _pairing(req.get("pairing")), req.get("nonce"),
            req.get("inner_nonce"), _ranges(req.get("ranges")), req.get("p"), req.get("g"), req.get("private"),
            _bytes(req.get("block")), self._timeout(req))}

    def cmd_open_session(self, req):
        app = self._app(req)
        return {"session": app.open_session(self._link(app, req), req.get("key_form"),
                                            _pairing(req.get("pairing")), self._timeout(req))}

    def cmd_session(self, req):
        app = self._app(req)
        return {"session": app.session(self._link(app, req))}

    def cmd_set_datapoints(self, req):
        app = self._app(req)
        return {"answer": app.set_datapoints(req.get("datapoints"), req.get("name"), self._link(app, req),
                                             self._timeout(req))}

    def cmd_get_datapoints(self, req):
        app = self._app(req)
        return {"answer": app.get_datapoints(self._link(app, req), self._timeout(req))}

    def cmd_probe_datapoints(self, req):
        app = self._app(req)
        return {"answer": app.probe_datapoints(req["indexes"], self._link(app, req), self._timeout(req))}

    def cmd_get_ticket(self, req):
        app = self._app(req)
        return {"answer": app.get_ticket(self._link(app, req), self._timeout(req))}

    def cmd_reset(self, req):
        app = self._app(req)
        app.reset(self._link(app, req), self._timeout(req))
        return {}

    def cmd_disconnect_topic(self, req):
        app = self._app(req)
        app.disconnect_topic(int(req.get("reason", 1)), self._link(app, req), self._timeout(req))
        return {}

    def cmd_send_disconnect(self, req):
        app = self._app(req)
        app.send_disconnect(self._link(app, req), req.get("duration"))
        return {}

    def cmd_publish_gateway(self, req):
        app = self._app(req)
        msg_id = app.publish_gateway(int(req["topic_type"]), int(req["payload_type"]), _bytes(req["payload"]),
                                     self._link(app, req), self._timeout(req))
        return {"msg_id": msg_id}

    # -- gateway requests and sub-device sessions

    def cmd_gateway_request(self, req):
        app = self._app(req)
        return {"answer": app.gateway_request(int(req["payload_type"]), _bytes(req["payload"]), self._link(app, req),
                                              bool(req.get("wait", True)), self._timeout(req))}

    def cmd_search_devices(self, req):
        app = self._app(req)
        return {"answer": app.search_devices(req.get("flag", 1), req.get("offset"), req.get("limit"),
                                             req.get("text"), req.get("query"), req.get("include") or (),
                                             req.get("exclude") or (), self._link(app, req), self._timeout(req))}

    def cmd_pair_device(self, req):
        app = self._app(req)
        return {"answer": app.pair_device(req["mac"], req["product_id"], self._link(app, req), self._timeout(req))}

    def cmd_unpair_device(self, req):
        app = self._app(req)
        return {"answer": app.unpair_device(req["mac"], req["product_id"], self._link(app, req),
                                            self._timeout(req))}

    def cmd_get_attribute(self, req):
        app = self._app(req)
        return {"answer": app.get_attribute(req["mac"], req["product_id"], int(req.get("attribute", 1)),
                                            self._link(app, req), self._timeout(req))}

    def cmd_set_attributes(self, req):
        app = self._app(req)
        return {"answer": app.set_attributes(req["mac"], req["product_id"], req["items"], self._link(app, req),
                                             self._timeout(req))}

    def cmd_set_device_name(self, req):
        app = self._app(req)
        return {"answer": app.set_device_name(req["mac"], req["product_id"], req["name"], self._link(app, req),
                                              self._timeout(req))}

    def cmd_list_devices(self, req):
        app = self._app(req)
        return {"answer": app.list_devices(self._link(app, req), self._timeout(req))}

    def cmd_get_device_tickets(self, req):
        app = self._app(req)
        return {"answer": app.get_device_tickets(req["devices"], self._link(app, req), self._timeout(req))}

    def cmd_send_transparent(self, req):
        app = self._app(req)
        return {"answer": app.send_transparent(int(req.get("msg_type", 0)), req.get("text", ""),
                                               self._link(app, req), self._timeout(req))}

    def cmd_handshake_device(self, req):
        app = self._app(req)
        return {"answer": app.handshake_device(req["mac"], req["product_id"], _topic_ids(req.get("topic_ids")),
                                               self._link(app, req), self._timeout(req))}

    def cmd_subdevice_sessions(self, req):
        app = self._app(req)
        return {"sessions": app.subdevice_sessions(self._link(app, req))}

    def _via(self, req, default=VIA_TOPIC):
        return req.get("via") or default

    def cmd_subdevice_set_datapoints(self, req):
        app = self._app(req)
        return {"answer": app.subdevice_set_datapoints(req["session"], req.get("datapoints"), req.get("name"),
                                                       self._via(req), self._link(app, req), self._timeout(req))}

    def cmd_subdevice_get_datapoints(self, req):
        app = self._app(req)
        return {"answer": app.subdevice_get_datapoints(req["session"], self._via(req), self._link(app, req),
                                                       self._timeout(req))}

    def cmd_subdevice_probe(self, req):
        app = self._app(req)
        return {"answer": app.subdevice_probe(req["session"], req["indexes"], self._via(req, VIA_OPERATION),
                                              self._link(app, req), self._timeout(req))}

    def cmd_subdevice_ticket(self, req):
        app = self._app(req)
        return {"answer": app.subdevice_ticket(req["session"], self._via(req), self._link(app, req),
                                               self._timeout(req))}

    def cmd_wait_subdevice_sync(self, req):
        app = self._app(req)
        return {"sync": app.wait_subdevice_sync(req["session"], int(req.get("since", 0)), self._link(app, req),
                                                self._timeout(req))}

    def cmd_switch_device(self, req):
        app = self._app(req)
        return app.switch_device(req["mac"], req["product_id"], int(req.get("index", 1)), req.get("value", 1),
                                 req.get("dp_type", "bool"), self._via(req), self._link(app, req), self._timeout(req))

    def cmd_events(self, req):
        app = self._app(req)
        return {"events": app.events(req.get("kind"), int(req.get("since", 0)))}

    def cmd_wait_event(self, req):
        app = self._app(req)
        return {"event": app.wait_event(req.get("kind"), int(req.get("since", 0)), self._timeout(req))}

    def cmd_publish(self, req):
        app = self._app(req)
        link = self._link(app, req) or app.link()
        msg_id = app.publish(link, int(req["topic_type"]), _bytes(req["data"]), req.get("ident"),
                             _bytes(req.get("key")), bool(req.get("framed", True)), req.get("qos"),
                             self._timeout(req))
        return {"msg_id": msg_id}

    def cmd_send_raw(self, req):
        app = self._app(req)
        to = None
        if req.get("to"):
            host, port = req["to"].rsplit(":", 1)
            to = (host, int(port))
        app.send_raw(_bytes(req["data"]), to)
        return {}

    # -- records

    def cmd_records(self, req):
        return {"records": self.apps.records(req.get("app"), int(req.get("since", 0)),
                                             req.get("direction", "in"))}

    def cmd_frames(self, req):
        app = self._app(req)
        return {"frames": app.frames(req.get("topic_type"), int(req.get("since", 0)))}

    def cmd_refused(self, req):
        return {"records": self._app(req).refused(int(req.get("since", 0)))}

    def cmd_violations(self, req):
        return {"records": self._app(req).violations(int(req.get("since", 0)))}

    def cmd_wait_frame(self, req):
        app = self._app(req)
        return {"frame": app.wait_frame(int(req["topic_type"]), int(req.get("since", 0)), self._timeout(req))}

    def cmd_last_seq(self, req):
        return {"seq": self.apps.seq}

    def cmd_clear_records(self, req):
        self.apps.clear_records()
        return {}
