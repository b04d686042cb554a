"""A protocol plug-in played by the system tests on qhb's local broker: one
MQTT connection that speaks for any number of plug-in ids, publishes their
JSON messages in order and records what the gateway sends them."""

import json
import threading
import time

import paho.mqtt.client as mqtt

from tools.harness.qhb_process import wait_until

PTP = "$zarni/ptp/"
PTPO = "$zarni/ptpo/"


class PluginClient:
    def __init__(self, port, client_id="system-test-plugin"):
        self._lock = threading.Lock()
        self._heard = []
        self._subscribed = threading.Event()
        self._keepalives = {}
        self.client = mqtt.Client(client_id=client_id, protocol=mqtt.MQTTv311)
        self.client.on_connect = self._on_connect
        self.client.on_subscribe = lambda *_: self._subscribed.set()
        self.client.on_message = self._on_message
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        if not self._subscribed.wait(10):
            raise AssertionError("the plug-in did not subscribe on the local broker")

    def _on_connect(self, client, _userdata, _flags, rc):
        if rc == 0:
            client.subscribe([(PTP + "#", 1), (PTPO + "#", 1)])

    def _on_message(self, _client, _userdata, message):
        with self._lock:
            self._heard.append((message.topic, bytes(message.payload)))

    def close(self):
        for stop in list(self._keepalives.values()):
            stop.set()
        self.client.loop_stop()
        self.client.disconnect()

    # -- sending

    def send_raw(self, topic, payload):
        info = self.client.publish(topic, payload, qos=1)
        info.wait_for_publish(5)
        assert info.is_published(), topic

    def send(self, ptp_id, suffix, message):
        self.send_raw(PTP + ptp_id + suffix, json.dumps(message) if not isinstance(message, (str, bytes)) else message)

    def keep_alive(self, ptp_id, interval, ptpo=False):
        if ptpo:
            self.send_raw(PTPO + ptp_id + "/ptpo_keepalive", json.dumps({"interval": interval}))
        else:
            self.send(ptp_id, "/ptp_keepalive", {"interval": interval})

    def keep_alive_every(self, ptp_id, interval, ptpo=False, period=None):
        """Keeps the plug-in (a PTPO one with `ptpo`) alive until
        stop_keep_alive or close, sending every `period` seconds (default
        the interval it announces)."""
        stop = threading.Event()
        self._keepalives[ptp_id] = stop

        def run():
            while not stop.is_set():
                self.keep_alive(ptp_id, interval, ptpo)
                stop.wait(period or interval)

        threading.Thread(target=run, daemon=True).start()

    def stop_keep_alive(self, ptp_id):
        self._keepalives.pop(ptp_id).set()

    # -- hearing

    def heard(self, ptp_id, suffix, ptpo=False):
        topic = (PTPO if ptpo else PTP) + ptp_id + suffix
        with self._lock:
            return [json.loads(payload) for t, payload in self._heard if t == topic]

    def wait_heard(self, ptp_id, suffix, count=1, ptpo=False, timeout=10):
        return wait_until(lambda: (lambda got: got if len(got) >= count else None)(self.heard(ptp_id, suffix, ptpo)),
                          timeout, what="%d x %s of %s" % (count, suffix, ptp_id))


def device(product_id, mac, **members):
    return dict({"product_id": product_id, "mac": mac}, **members)


def switch_points(name, value):
    return [{"name": name, "value": value}]


def pause(seconds):
    time.sleep(seconds)
