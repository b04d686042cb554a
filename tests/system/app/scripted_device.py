"""A small MQTT-SN client playing the hub's device side against the app
stand-in. Written from the MQTT-SN 1.2 standard and the local protocol with
plain struct packing, not with the stand-in's codec, so that the two check
each other."""

import hashlib
import secrets
import socket
import struct
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

IV = b"ZarniHubLocalIV1"
MAC = "A1B2C3D4E5F6"
CONNECT, CONNACK, REGISTER, REGACK, PUBLISH, PUBACK = 0x04, 0x05, 0x0A, 0x0B, 0x0C, 0x0D
SUBSCRIBE, SUBACK, PINGREQ, PINGRESP, DISCONNECT, ADVERTISE = 0x12, 0x13, 0x16, 0x17, 0x18, 0x00


def packet(msg_type, body):
    if len(body) + 2 <= 255:
        return bytes([len(body) + 2, msg_type]) + body
    return b"\x01" + struct.pack(">HB", len(body) + 4, msg_type) + body


def parse(data):
    """(type, body) of a datagram with a 1- or 3-byte length."""
    if data[0] == 1:
        assert struct.unpack(">H", data[1:3])[0] == len(data)
        return data[3], data[4:]
    assert data[0] == len(data), data.hex()
    return data[1], data[2:]


def seal(key, data):
    n = 16 - len(data) % 16
    enc = Cipher(algorithms.AES(key), modes.CBC(IV)).encryptor()
    return enc.update(data + bytes([n]) * n) + enc.finalize()


def unseal(key, data):
    dec = Cipher(algorithms.AES(key), modes.CBC(IV)).decryptor()
    plain = dec.update(data) + dec.finalize()
    return plain[:-plain[-1]]


def frame(topic_type, data):
    return struct.pack(">HH", topic_type, len(data)) + data


def unframe(raw):
    topic_type, length = struct.unpack(">HH", raw[:4])
    assert length == len(raw) - 4, raw.hex()
    return topic_type, raw[4:]


def dh_key(p, peer, private, size):
    secret = pow(peer, private, p)
    if size == 4:
        return hashlib.md5(struct.pack(">I", secret)).digest()
    return hashlib.sha256(secret.to_bytes(256, "big")).digest()[:16]


class ScriptedDevice:
    def __init__(self, client_id="0123456789abcdef"):
        self.client_id = client_id
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.app = None
        self.msg_id = 0
        self.received = []
        self.sent_ids = {}

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- datagrams

    def send(self, data, to=None):
        self.sock.sendto(data, to or self.app)

    def recv(self, timeout=5.0):
        self.sock.settimeout(timeout)
        data, sender = self.sock.recvfrom(65535)
        self.received.append((data, sender))
        return data, sender

    def expect(self, msg_type, timeout=5.0):
        """The next datagram of this type (others received meanwhile are kept
        in `received`); (body, sender)."""
        deadline = time.monotonic() + timeout
        while True:
            data, sender = self.recv(max(0.01, deadline - time.monotonic()))
            if data[:5] != b"zarni":
                kind, body = parse(data)
                if kind == msg_type:
                    return body, sender

    def expect_zarni(self, packet_type, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            data, sender = self.recv(max(0.01, deadline - time.monotonic()))
            if data[:5] == b"zarni":
                ext = struct.unpack(">H", data[6:8])[0]
                kind, length = struct.unpack(">HH", data[8 + ext:12 + ext])
                if kind == packet_type:
                    return data[12 + ext:12 + ext + length], sender

    def next_id(self):
        self.msg_id = self.msg_id % 0xFFFF + 1
        return self.msg_id

    # -- MQTT-SN client

    def connect(self, app, duration=30):
        self.app = app
        self.send(packet(CONNECT, bytes([0x04, 0x01]) + struct.pack(">H", duration) + self.client_id.encode()))
        body, _ = self.expect(CONNACK)
        return body[0]

    def register(self, name):
        msg_id = self.next_id()
        self.send(packet(REGISTER, struct.pack(">HH", 0, msg_id) + name.encode()))
        body, _ = self.expect(REGACK)
        topic_id, echoed, code = struct.unpack(">HHB", body)
        assert echoed == msg_id
        return topic_id, code

    def subscribe(self, name, qos=1):
        msg_id = self.next_id()
        self.send(packet(SUBSCRIBE, bytes([qos << 5]) + struct.pack(">H", msg_id) + name.encode()))
        body, _ = self.expect(SUBACK)
        flags, topic_id, echoed, code = struct.unpack(">BHHB", body)
        assert echoed == msg_id
        return topic_id, code

    def publish(self, topic_id, data, qos=0, id_type=0):
        msg_id = self.next_id() if qos else 0
        self.send(packet(PUBLISH, bytes([(qos << 5) | id_type]) + struct.pack(">HH", topic_id, msg_id) + data))
        if qos == 1:
            body, _ = self.expect(PUBACK)
            return struct.unpack(">HHB", body)
        return None

    def next_publish(self, timeout=5.0):
        """(topic id, data) of the app's next PUBLISH, acknowledged when QoS 1."""
        body, _ = self.expect(PUBLISH, timeout)
        flags, topic_id, msg_id = struct.unpack(">BHH", body[:5])
        if (flags >> 5) & 3 == 1:
            self.send(packet(PUBACK, struct.pack(">HHB", topic_id, msg_id, 0)))
        return topic_id, body[5:]

    # -- the device side of the local protocol

    def topic(self, suffix, ident=None):
        return "$zarni/device/%s/%s" % (ident or self.client_id, suffix)

    def answer_info(self, info_get_id, result_id, product_id="pidA", mac=b"\xa1\xb2\xc3\xd4\xe5\xf6"):
        topic_id, data = self.next_publish()
        assert topic_id == info_get_id
        kind, request = unframe(data)
        assert kind == 1
        item4 = struct.pack(">IBB", 4242, 1, len(self.client_id)) + self.client_id.encode()
        answer = (request[:2] + bytes([16, 6, len(mac)]) + mac + bytes([len(product_id)]) + product_id.encode()
                  + bytes([4]) + struct.pack(">H", len(item4)) + item4
                  + bytes([5]) + struct.pack(">HBBH", 4, 0, 1, 23883))
        self.publish(result_id, frame(2, answer))
        return request

    def answer_pairing_handshake(self, request_id, result_id, public=None):
        topic_id, data = self.next_publish()
        assert topic_id == request_id
        kind, req = unframe(data)
        assert kind == 3
        msg_id = req[:2]
        p_len = struct.unpack(">H", req[6:8])[0]
        p = int.from_bytes(req[8:8 + p_len], "big")
        at = 8 + p_len
        g = req[at]
        pub_len = struct.unpack(">H", req[at + 1:at + 3])[0]
        peer = int.from_bytes(req[at + 3:at + 3 + pub_len], "big")
        flags = req[at + 3 + pub_len]
        private = secrets.randbelow(p - 3) + 2
        public = pow(g, private, p) if public is None else public(p)
        session_id = secrets.token_bytes(8)
        answer = msg_id + b"\x00" + session_id + struct.pack(">H", pub_len) + public.to_bytes(pub_len, "big")
        self.publish(result_id, frame(4, answer))
        self.pairing_key = dh_key(p, peer, private, pub_len)
        return {"session_id": session_id.hex(), "flags": flags, "tail": req[at + 4 + pub_len:]}

    def answer_pairing(self, request_id, result_id, pairing_id=7):
        topic_id, data = self.next_publish()
        assert topic_id == request_id
        kind, req = unframe(unseal(self.pairing_key, data))
        assert kind == 5
        self.signature = secrets.token_bytes(16)
        answer = req[:2] + bytes([0, 1]) + struct.pack(">HHH", 0x0102, pairing_id, 16) + self.signature
        self.publish(result_id, seal(self.pairing_key, frame(6, answer)))
        return pairing_id

    def answer_session_handshake(self, request_id, result_id):
        topic_id, data = self.next_publish()
        assert topic_id == request_id
        kind, req = unframe(data)
        assert kind == 8
        msg_id, pairing_id, nonce, block_len = struct.unpack(">HHIH", req[:10])
        block = unseal(hashlib.md5(self.signature).digest(), req[10:10 + block_len])
        assert struct.unpack(">I", block[:4])[0] == nonce
        p_len = struct.unpack(">H", block[4:6])[0]
        p = int.from_bytes(block[6:6 + p_len], "big")
        g = block[6 + p_len]
        pub_len = struct.unpack(">H", block[7 + p_len:9 + p_len])[0]
        peer = int.from_bytes(block[9 + p_len:9 + p_len + pub_len], "big")
        private = secrets.randbelow(p - 3) + 2
        public = pow(g, private, p)
        self.session_id = secrets.token_bytes(8)
        answer = struct.pack(">HB", msg_id, 0) + self.session_id + b"\x01" + struct.pack(">H", pub_len) \
            + public.to_bytes(pub_len, "big")
        self.publish(result_id, seal(hashlib.md5(self.signature).digest(), frame(9, answer)))
        self.session_key = dh_key(p, peer, private, pub_len)
        return {"pairing_id": pairing_id, "ranges": req[10 + block_len:]}

    def answer_session_request(self, request_id, result_id, request_type, build):
        """Reads one session request of `request_type`, answers `build(request)`
        on the answer topic (type + 1); returns the request."""
        topic_id, data = self.next_publish()
        assert topic_id == request_id
        kind, req = unframe(unseal(self.session_key, data))
        assert kind == request_type
        self.publish(result_id, seal(self.session_key, frame(request_type + 1, build(req))))
        return req

    def answer_datapoint_get(self, request_id, result_id, entries):
        return self.answer_session_request(request_id, result_id, 14, lambda req: req[:6] + b"\x00\x60" + entries)

    # -- the gateway topics: envelope (payload type, length, payload) under the session key

    def read_gateway(self, topic_id, key=None):
        """(payload type, payload) of the app's next message on a gateway topic."""
        got, data = self.next_publish()
        assert got == topic_id, (got, topic_id)
        plain = unseal(key or self.session_key, data)
        payload_type, length = struct.unpack(">HH", plain[:4])
        assert length == len(plain) - 4, plain.hex()
        return payload_type, plain[4:]

    def send_gateway(self, topic_id, payload_type, payload, key=None, id_type=1):
        body = struct.pack(">HH", payload_type, len(payload)) + payload
        self.publish(topic_id, seal(key or self.session_key, body), id_type=id_type)

    def serve_gateway(self, request_id, result_id, request_type, answer_tail, id_type=1):
        """Reads one request of `request_type`, answers its message id and
        sequence followed by `answer_tail` with type + 1; returns what
        followed the request's head."""
        payload_type, payload = self.read_gateway(request_id)
        assert payload_type == request_type, payload_type
        self.send_gateway(result_id, request_type + 1, payload[:6] + answer_tail, id_type=id_type)
        return payload[6:]


# -- the hub's start with an app, for the tests

def connect_and_info(app, device, version=6):
    """The hub's start with an app: connect, information topics, the
    information request and its answer. Returns the request's bytes."""
    app.start_discovery()
    body, sender = device.expect(ADVERTISE)
    assert body[0] == app.gateway_id and struct.unpack(">H", body[1:])[0] == 30
    assert sender == ("127.0.0.1", app.port)
    assert device.connect(sender) == 0
    result_id, code = device.register(device.topic("info/get/result"))
    assert code == 0
    get_id, code = device.subscribe(device.topic("info/get"))
    assert code == 0 and get_id != result_id
    request = device.answer_info(get_id, result_id)
    info = app.wait_info()
    assert (info["client_id"], info["device_id"], info["mac"], info["product_id"]) == \
        (device.client_id, 4242, MAC, "pidA")
    assert (info["gateway_mode"], info["slave_mark"], info["ptp_broker_port"]) == (0, 1, 23883)
    app.stop_discovery()
    return request


def opened(app, device, pool):
    """A connected, paired app with a session (version 6, agreed ids)."""
    connect_and_info(app, device)
    pair_and_open(app, device, pool)


def pair_and_open(app, device, pool):
    """Pairing and a session of a connected app (version 6, agreed ids)."""
    pairing = pool.submit(app.pair)
    device.answer_pairing_handshake(64532, 64531)
    device.answer_pairing(64530, 64529)
    pairing.result(10)
    session = pool.submit(app.open_session)
    device.answer_session_handshake(64527, 64526)
    session.result(10)
