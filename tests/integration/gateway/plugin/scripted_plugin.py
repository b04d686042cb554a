#!/usr/bin/python3
"""A protocol plug-in played by the tests of the gateway's plug-in manager.

It connects to the local broker, hears every plug-in topic ("$zarni/ptp/#"
and "$zarni/ptpo/#") and takes its orders on a JSON-lines control port on
the loopback address, topics and payloads in hexadecimal so that any byte
passes:

  {"cmd": "publish", "topic", "payload"}  publish at QoS 1; "published" is
                                          true once the broker has it
  {"cmd": "messages", "first"}            "messages": every message heard
                                          from number "first" on, each
                                          {"topic", "payload"}

The control port opens only once the subscriptions are in place.
"""

import argparse
import os
import sys
import threading

import paho.mqtt.client as mqtt

# Run as a program: the source tree is the root of the tools package.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))))

from tools.common.control_port import CommandSet, ControlPortServer  # noqa: E402

PUBLISH_WAIT_S = 5.0
SUBSCRIBE_WAIT_S = 10.0


class Plugin(CommandSet):
    def __init__(self, broker_port):
        self.lock = threading.Lock()
        self.heard = []
        self.subscribed = threading.Event()
        self.client = mqtt.Client(client_id="scripted-plugin", protocol=mqtt.MQTTv311)
        self.client.on_connect = self.on_connect
        self.client.on_subscribe = lambda *_: self.subscribed.set()
        self.client.on_message = self.on_message
        self.client.connect("127.0.0.1", broker_port)
        self.client.loop_start()

    def on_connect(self, client, _userdata, _flags, rc):
        if rc == 0:
            client.subscribe([("$zarni/ptp/#", 1), ("$zarni/ptpo/#", 1)])

    def on_message(self, _client, _userdata, message):
        with self.lock:
            self.heard.append({"topic": message.topic.encode().hex(), "payload": bytes(message.payload).hex()})

    def cmd_publish(self, request):
        info = self.client.publish(bytes.fromhex(request["topic"]).decode(), bytes.fromhex(request["payload"]), qos=1)
        info.wait_for_publish(PUBLISH_WAIT_S)
        return {"published": info.is_published()}

    def cmd_messages(self, request):
        with self.lock:
            return {"messages": list(self.heard[int(request["first"]):])}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--broker-port", type=int, required=True)
    parser.add_argument("--control-port", type=int, required=True)
    args = parser.parse_args()

    plugin = Plugin(args.broker_port)
    if not plugin.subscribed.wait(SUBSCRIBE_WAIT_S):
        print("no subscription", file=sys.stderr)
        return 1
    server = ControlPortServer(plugin.handle, args.control_port)
    server.start()
    threading.Event().wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
