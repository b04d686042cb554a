"""The gateway's side of the scene engine link, played by the system tests on
a test broker: it answers the scene engine's configuration request with a
retained configuration result (a scene token from the platform stand-in)
and a retained online status, sends device updates, scene updates and
execute requests, and records every datapoint set the scene engine sends."""

import hashlib
import json
import ssl
import threading
import urllib.request

import paho.mqtt.client as mqtt

from tools.harness.qhb_process import wait_until
from tools.platform import products

CONFIG_GET = "$zarni/gateway/config/get"
CONFIG_RESULT = "$zarni/gateway/config/result"
STATUS = "$zarni/scene/qhb/status"
UPDATE = "$zarni/scene/update"
THING_UPDATE = "$zarni/scene/device/thing/update"
THING_SET = "$zarni/scene/device/thing/set"
EXECUTE = "$zarni/scene/execute"

GATEWAY_MAC = "A1B2C3D4E5F6"
GATEWAY_ID = 100001


class ScriptedGateway:
    def __init__(self, port, api_host, product_id, device_key="0123456789abcdef0123456789abcdef"):
        self.api_host = api_host
        self.product_id = product_id
        self.device_key = device_key
        self.token = None
        self.online = 1
        self._lock = threading.Lock()
        self._sets = []
        self._config_gets = 0
        self._subscribed = threading.Event()
        self.client = mqtt.Client(client_id="scripted-gateway-%d" % id(self), protocol=mqtt.MQTTv311)
        self.client.on_connect = self._on_connect
        self.client.on_subscribe = lambda *_: self._subscribed.set()
        self.client.on_message = self._on_message
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        if not self._subscribed.wait(10):
            raise AssertionError("the scripted gateway did not subscribe")

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()

    def _on_connect(self, client, _userdata, _flags, rc):
        if rc == 0:
            client.subscribe([(CONFIG_GET, 1), (THING_SET, 1)])

    def _on_message(self, _client, _userdata, message):
        if message.topic == CONFIG_GET:
            with self._lock:
                self._config_gets += 1
            # From the network thread: queued, never waited for here.
            self.publish_status(wait=False)
            self.publish_config(wait=False)
        elif message.topic == THING_SET:
            with self._lock:
                self._sets.append(json.loads(message.payload))

    # -- what the gateway sends

    def _publish(self, topic, payload, retain=False, wait=True):
        text = payload if isinstance(payload, (str, bytes)) else json.dumps(payload, separators=(",", ":"))
        info = self.client.publish(topic, text, qos=1, retain=retain)
        if wait:
            info.wait_for_publish(5)
            assert info.is_published(), topic

    def config_result(self):
        result = {"mac": GATEWAY_MAC, "thing_id": GATEWAY_ID, "product_id": self.product_id,
                  "device_key": self.device_key, "api_host": self.api_host}
        if self.token:
            result.update(token=self.token, expire_in="7200")
        return result

    def publish_config(self, wait=True):
        self._publish(CONFIG_RESULT, self.config_result(), retain=True, wait=wait)

    def publish_status(self, online=None, wait=True):
        if online is not None:
            self.online = online
        self._publish(STATUS, {"gateway_online": self.online}, retain=True, wait=wait)

    def clear_retained(self):
        for topic in (CONFIG_RESULT, STATUS):
            self._publish(topic, b"", retain=True)

    def device_update(self, thing_id, product_id, attributes, mac="00112233AABB"):
        self._publish(THING_UPDATE, {"mac": mac, "thing_id": thing_id, "product_id": product_id,
                                     "time": 1765000000000, "attribute": attributes})

    def scene_update(self, code, scene_ids=None):
        message = {"code": code}
        if scene_ids is not None:
            message["scene_ids"] = scene_ids
        self._publish(UPDATE, message)

    def execute(self, scene_id):
        self._publish(EXECUTE, {"scene_id": scene_id})

    def raw(self, topic, payload):
        self._publish(topic, payload)

    # -- what the scene engine sent

    def sets(self):
        with self._lock:
            return list(self._sets)

    def config_gets(self):
        with self._lock:
            return self._config_gets

    def sets_to(self, thing_id):
        return [s for s in self.sets() if s["thing_id"] == thing_id]

    def wait_sets(self, thing_id, count=1, timeout=15):
        return wait_until(lambda: len(self.sets_to(thing_id)) >= count and self.sets_to(thing_id), timeout,
                          what="%d datapoint set(s) to %s" % (count, thing_id))

    def wait_config_gets(self, count=1, timeout=15):
        wait_until(lambda: self.config_gets() >= count, timeout, what="%d configuration request(s)" % count)


def scene_token(platform):
    """A scene access token of the platform, as qhb obtains it."""
    cert = products.certificate()
    body = {"cid": cert["cid"], "crypto_ckey": hashlib.md5((cert["cid"] + cert["ckey"]).encode()).hexdigest(),
            "product_id": products.product_id("Zarni hub"), "mac": "A1B2C3D4E5F6"}
    request = urllib.request.Request(platform.api_base + "/v2/mqtt/certificate-auth", data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
    context = ssl.create_default_context(cafile=platform.ca_file)
    with urllib.request.urlopen(request, timeout=10, context=context) as answer:
        return json.loads(answer.read())["access_token"]
