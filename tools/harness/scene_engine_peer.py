"""A scripted scene engine on qhb's local broker: the engine's side of the
scene link, as the scene engine speaks it, for tests that hold the gateway to
what the engine does and reads, and for checking the engine against it.

It subscribes the engine's five topics on every connection and, one second
later, asks for the configuration with {"code": 1}; it asks again 10 ms
after a scene update with code 1. Of a configuration result it keeps only
"api_host" and "token"; it reads "gateway_online" as non-zero = online;
it builds a device status from "mac", "thing_id", "product_id", "time" and
"attribute" (object members as their compact JSON text, other values as
text); its sets carry "thing_id" as a decimal number (0 when the id is not
numeric), "time" as signed milliseconds and value texts in "attribute"."""

import json
import ssl
import threading
import time
import urllib.error
import urllib.request

import paho.mqtt.client as mqtt

CONFIG_GET = "$zarni/gateway/config/get"
CONFIG_RESULT = "$zarni/gateway/config/result"
SCENE_UPDATE = "$zarni/scene/update"
THING_UPDATE = "$zarni/scene/device/thing/update"
THING_SET = "$zarni/scene/device/thing/set"
EXECUTE = "$zarni/scene/execute"
QHB_STATUS = "$zarni/scene/qhb/status"

SUBSCRIBED = (CONFIG_RESULT, SCENE_UPDATE, THING_UPDATE, EXECUTE, QHB_STATUS)
CONFIG_DELAY = 1.0
UPDATE_DELAY = 0.010
RECONNECT_DELAY = 5


def value_text(value):
    """An "attribute" member as the engine takes it."""
    if isinstance(value, (dict, list)):
        return json.dumps(value, separators=(",", ":"))
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return ""
    return str(value)


def decimal_thing_id(thing_id):
    try:
        return int(str(thing_id), 10)
    except ValueError:
        return 0


class SceneEnginePeer:
    """The engine's link. Everything it heard is kept; waits poll it."""

    def __init__(self, port, client_id="scripted-scene-engine", host="127.0.0.1"):
        # Re-entrant: a handler run under it schedules the engine's requests.
        self._lock = threading.RLock()
        self._changed = threading.Condition(self._lock)
        self.port = port
        self.api_host = ""
        self.token = ""
        self.online = False
        self.results = []
        self.statuses = []
        self.updates = []
        self.executes = []
        self.devices = {}
        self.device_updates = []
        self.config_requests = 0
        self.connections = 0
        self._timers = []
        self.client = mqtt.Client(client_id=client_id, protocol=mqtt.MQTTv311)
        self.client.reconnect_delay_set(RECONNECT_DELAY, RECONNECT_DELAY)
        self.client.on_connect = self._on_connect
        self.client.on_message = self._on_message
        self.client.connect_async(host, port)
        self.client.loop_start()

    def close(self):
        with self._lock:
            timers, self._timers = self._timers, []
        for timer in timers:
            timer.cancel()
        self.client.loop_stop()
        self.client.disconnect()

    # -- the link

    def _later(self, delay, action):
        timer = threading.Timer(delay, action)
        timer.daemon = True
        with self._lock:
            self._timers = [t for t in self._timers if t.is_alive()] + [timer]
        timer.start()

    def _on_connect(self, client, _userdata, _flags, rc):
        if rc != 0:
            return
        client.subscribe([(topic, 0) for topic in SUBSCRIBED])
        with self._changed:
            self.connections += 1
            self._changed.notify_all()
        self._later(CONFIG_DELAY, self.send_config_get)

    def send_config_get(self):
        """{"code": 1}, only while connected, as the engine does."""
        if not self.client.is_connected():
            return
        self.client.publish(CONFIG_GET, json.dumps({"code": 1}), qos=0)
        with self._changed:
            self.config_requests += 1
            self._changed.notify_all()

    def _on_message(self, _client, _userdata, message):
        if "$zarni/" not in message.topic:
            return
        try:
            payload = json.loads(message.payload.decode())
        except (UnicodeDecodeError, ValueError):
            return
        if not isinstance(payload, dict):
            return
        handler = {
            CONFIG_RESULT: self._on_config_result,
            SCENE_UPDATE: self._on_scene_update,
            THING_UPDATE: self._on_thing_update,
            EXECUTE: self._on_execute,
            QHB_STATUS: self._on_status,
        }.get(message.topic)
        if handler:
            with self._changed:
                handler(payload, message)
                self._changed.notify_all()

    def _on_config_result(self, payload, message):
        self.api_host = value_text(payload.get("api_host", ""))
        self.token = value_text(payload.get("token", ""))
        self.results.append({"payload": payload, "retained": bool(message.retain), "raw": bytes(message.payload)})

    def _on_scene_update(self, payload, _message):
        self.updates.append(payload)
        if payload.get("code") == 1:
            self._later(UPDATE_DELAY, self.send_config_get)

    def _on_thing_update(self, payload, message):
        status = {
            "mac": value_text(payload.get("mac", "")),
            "thing_id": value_text(payload.get("thing_id", "")),
            "product_id": value_text(payload.get("product_id", "")),
            "time": payload.get("time"),
            "attribute": {name: value_text(value) for name, value in (payload.get("attribute") or {}).items()
                          if name},
            "raw": bytes(message.payload),
        }
        self.device_updates.append(status)
        self.devices.setdefault(status["thing_id"], {}).update(status["attribute"])

    def _on_execute(self, payload, _message):
        self.executes.append(value_text(payload.get("scene_id", "")))

    def _on_status(self, payload, message):
        self.online = payload.get("gateway_online", 0) != 0
        self.statuses.append({"online": self.online, "retained": bool(message.retain)})

    # -- what a running scene sends

    def send_set(self, thing_id, product_id, attribute):
        """A scene action's datapoint set: value texts by datapoint name."""
        message = {
            "thing_id": decimal_thing_id(thing_id),
            "product_id": product_id,
            "time": int(time.time() * 1000),
            "attribute": {name: value_text(value) for name, value in attribute.items()},
        }
        self.send_raw(THING_SET, json.dumps(message))

    def send_raw(self, topic, payload):
        info = self.client.publish(topic, payload, qos=0)
        info.wait_for_publish(5)

    # -- the platform's scene API, with the token handed over

    def fetch_scene_list(self, ca_file):
        """POSTs the scene list request with the token held: (status, answer)."""
        request = urllib.request.Request(
            self.api_host + "/v2/scenes/edge_gateway/scene_list?associate_type=3", data=b"{}", method="POST",
            headers={"Content-Type": "application/json", "charsets": "utf-8", "Access-Token": self.token})
        context = ssl.create_default_context(cafile=ca_file)
        try:
            with urllib.request.urlopen(request, context=context, timeout=10) as answer:
                return answer.status, json.loads(answer.read().decode())
        except urllib.error.HTTPError as error:
            return error.code, None

    # -- waiting

    def wait(self, condition, timeout=15, what="the scene engine's condition"):
        """condition() under the peer's lock, until true; its value."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                value = condition()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("timed out waiting for %s" % what)
                self._changed.wait(left)

    def wait_results(self, count, timeout=15):
        return self.wait(lambda: list(self.results) if len(self.results) >= count else None, timeout,
                         "%d configuration results" % count)

    def wait_token_results(self, count, timeout=15):
        return self.wait(lambda: (lambda got: got if len(got) >= count else None)(
            [r["payload"] for r in self.results if "token" in r["payload"]]), timeout,
            "%d configuration results with a token" % count)

    def wait_statuses(self, count, timeout=15):
        return self.wait(lambda: list(self.statuses) if len(self.statuses) >= count else None, timeout,
                         "%d status messages" % count)

    def wait_device_updates(self, count, timeout=15):
        return self.wait(lambda: list(self.device_updates) if len(self.device_updates) >= count else None, timeout,
                         "%d device updates" % count)

    def wait_config_requests(self, count, timeout=15):
        return self.wait(lambda: self.config_requests >= count, timeout, "%d configuration requests" % count)

    def wait_online(self, online, timeout=15):
        return self.wait(lambda: self.statuses and self.online == online, timeout, "online=%s" % online)
