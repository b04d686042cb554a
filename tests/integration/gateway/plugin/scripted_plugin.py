#!/usr/bin/python3
"""A protocol plug-in played by the tests of the gateway's plug-in manager.

It connects to the local broker, hears every plug-in topic ("$zarni/ptp/#"
and "$zarni/ptpo/#") and takes its orders over a loopback control port, one
line each, topics and payloads in hexadecimal so that any byte passes:

  PUB <topic> <payload>  publish at QoS 1; answers "OK" once the broker has
                         it, "ERR" otherwise
  MSGS <first>           every message heard from number <first> on, one
                         "<topic> <payload>" line each, then "END"

The control port opens only once the subscriptions are in place.
"""

import argparse
import binascii
import socketserver
import sys
import threading

import paho.mqtt.client as mqtt

PUBLISH_WAIT_S = 5.0
SUBSCRIBE_WAIT_S = 10.0


class Plugin:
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
            self.heard.append((message.topic.encode(), bytes(message.payload)))

    def publish(self, topic, payload):
        info = self.client.publish(topic.decode(), payload, qos=1)
        info.wait_for_publish(PUBLISH_WAIT_S)
        return info.is_published()

    def messages_from(self, first):
        with self.lock:
            return list(self.heard[first:])


class ControlHandler(socketserver.StreamRequestHandler):
    def handle(self):
        plugin = self.server.plugin
        for line in self.rfile:
            # An empty payload leaves its field empty.
            words = line.decode().rstrip("\n").split(" ")
            if len(words) == 3 and words[0] == "PUB":
                ok = plugin.publish(binascii.unhexlify(words[1]), binascii.unhexlify(words[2]))
                self.reply(["OK" if ok else "ERR"])
            elif len(words) == 2 and words[0] == "MSGS":
                lines = [topic.hex() + " " + payload.hex() for topic, payload in plugin.messages_from(int(words[1]))]
                self.reply(lines + ["END"])
            else:
                self.reply(["ERR"])

    def reply(self, lines):
        self.wfile.write("".join(line + "\n" for line in lines).encode())
        self.wfile.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--broker-port", type=int, required=True)
    parser.add_argument("--control-port", type=int, required=True)
    args = parser.parse_args()

    plugin = Plugin(args.broker_port)
    if not plugin.subscribed.wait(SUBSCRIBE_WAIT_S):
        print("no subscription", file=sys.stderr)
        return 1
    socketserver.ThreadingTCPServer.allow_reuse_address = True
    socketserver.ThreadingTCPServer.daemon_threads = True
    with socketserver.ThreadingTCPServer(("127.0.0.1", args.control_port), ControlHandler) as server:
        server.plugin = plugin
        server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
