"""The cloud platform stand-in, driven by a small device of our own that speaks
the binary device protocol with hand-built bytes, and by HTTPS clients that
trust only the stand-in's test CA."""

import hashlib
import json
import os
import queue
import signal
import socket
import ssl
import struct
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

import paho.mqtt.client as mqtt
import pytest

from tools.common.net import free_port
from tools.platform import products
from tools.platform.zarni_platform import protocol as p
from tools.platform.zarni_platform.catalog import Catalog, CatalogError
from tools.platform.zarni_platform.client_api import PlatformStandin, StandinError
from tools.platform.zarni_platform.device_registry import DeviceRegistry
from tools.platform.zarni_platform.http_api import HttpApi
from tools.platform.zarni_platform.mqtt_link import PlatformLink
from tools.platform.zarni_platform.standin import DEFAULT_SCENES

CATALOG = products.catalogue()
GATEWAY = CATALOG["products"][0]
SWITCH = products.product(products.ONE_GANG)
CERT = CATALOG["certificates"][0]
PLATFORM_TOKEN = CATALOG["platform_tokens"][0]


def md5hex(text):
    return hashlib.md5(text.encode()).hexdigest()


PRODUCT_LOGIN = (GATEWAY["product_id"], md5hex(GATEWAY["product_id"] + GATEWAY["product_key"]))
CERT_LOGIN = (CERT["cid"], md5hex(CERT["cid"] + CERT["ckey"]).upper())


def envelope(ptype, body):
    return struct.pack(">HH", ptype, len(body)) + body


def activation_body(product_id, mac_hex, serial=None, gateway_id=None, version=3):
    flags = 0xF0 | (0x08 if serial is not None else 0) | (0x04 if gateway_id is not None else 0)
    mac = bytes.fromhex(mac_hex)
    body = struct.pack(">H", len(product_id)) + product_id.encode() + struct.pack(">H", len(mac)) + mac
    body += bytes([flags, 1]) + struct.pack(">H", version) + b"\x01" + struct.pack(">H", 1)
    if serial is not None:
        body += struct.pack(">H", len(serial)) + serial.encode()
    if gateway_id is not None:
        body += struct.pack(">I", gateway_id)
    return body


class Device:
    """A device on the platform's broker: collects what arrives and answers
    requests through handlers keyed by the topic's first level."""

    def __init__(self, port, user=None, password=None, ca_file=None, client_id="X:DEVICE;A:3;V:1;"):
        self.client = mqtt.Client(client_id, protocol=mqtt.MQTTv311)
        if user is not None:
            self.client.username_pw_set(user, password)
        if ca_file is not None:
            self.client.tls_set(ca_certs=ca_file, cert_reqs=ssl.CERT_REQUIRED, tls_version=ssl.PROTOCOL_TLS_CLIENT)
        self.port = port
        self.messages = queue.Queue()
        self.handlers = {}
        self._connack = queue.Queue()
        self._subacks = queue.Queue()
        self.client.on_connect = lambda c, u, f, rc: self._connack.put(rc)
        self.client.on_subscribe = lambda c, u, mid, q: self._subacks.put(mid)
        self.client.on_message = self._on_message

    def connect(self, timeout=5):
        """The CONNACK code: 0 accepted, 5 not authorised."""
        self.client.connect("localhost", self.port, keepalive=30)
        self.client.loop_start()
        try:
            return self._connack.get(timeout=timeout)
        finally:
            if not self.client.is_connected():
                self.close()

    def subscribe(self, *topics):
        self.client.subscribe([(t, 0) for t in topics])
        self._subacks.get(timeout=5)

    def publish(self, topic, payload):
        self.client.publish(topic, payload, qos=1).wait_for_publish()

    def _on_message(self, client, userdata, msg):
        handler = self.handlers.get(msg.topic.split("/")[0])
        if handler:
            answer = handler(msg.topic, bytes(msg.payload))
            if answer:
                client.publish(*answer, qos=1)
        self.messages.put((msg.topic, bytes(msg.payload)))

    def expect(self, topic, timeout=5, skip=None):
        """The next payload on the topic; "skip" passes over the device's own echo on "$e"."""
        deadline = time.monotonic() + timeout
        while True:
            got_topic, payload = self.messages.get(timeout=max(0.01, deadline - time.monotonic()))
            if got_topic == topic and payload != skip:
                return payload

    def close(self):
        self.client.disconnect()
        self.client.loop_stop()


@pytest.fixture
def gateway(platform):
    """An activated gateway device that is online, plus its platform record."""
    mac = os.urandom(6).hex().upper()
    dev = Device(platform.mqtt_port, *CERT_LOGIN)
    assert dev.connect() == 0
    dev.subscribe("$2")
    dev.publish("$1", envelope(1, activation_body(GATEWAY["product_id"], mac)))
    dev.expect("$2")
    record = platform.wait_activated(mac)
    device_id = record["device_id"]
    dev.subscribe("$4/%d" % device_id, *("$%s/%d" % (t, device_id) for t in "79chlw"), "$e")
    dev.publish("$3/%d" % device_id, b"\x00\x03\x00\x00")
    dev.expect("$4/%d" % device_id)
    platform.wait_online(device_id)
    yield dev, record
    dev.close()


# -- broker credentials ------------------------------------------------------

@pytest.mark.parametrize("user,password,tls,expected", [
    (*PRODUCT_LOGIN, False, 0),
    (*PRODUCT_LOGIN, True, 0),
    (*CERT_LOGIN, False, 0),
    (*CERT_LOGIN, True, 0),
    (PRODUCT_LOGIN[0], PRODUCT_LOGIN[1].upper(), False, 5),  # product-key passwords are lower-case hex
    (CERT_LOGIN[0], CERT_LOGIN[1].lower(), False, 5),  # certificate passwords are upper-case hex
    (PRODUCT_LOGIN[0], md5hex(PRODUCT_LOGIN[0] + "wrong-key"), True, 5),
    ("no-such-product", md5hex("no-such-product"), False, 5),
    (None, None, False, 5),
])
def test_broker_accepts_exactly_the_identity_credentials(platform, user, password, tls, expected):
    dev = Device(platform.mqtt_tls_port if tls else platform.mqtt_port, user, password,
                 ca_file=platform.ca_file if tls else None)
    assert dev.connect() == expected
    dev.close()


def test_tls_listener_is_signed_by_the_test_ca_only(platform):
    dev = Device(platform.mqtt_tls_port, *CERT_LOGIN)
    dev.client.tls_set(ca_certs="/etc/ssl/certs/ca-certificates.crt", cert_reqs=ssl.CERT_REQUIRED,
                       tls_version=ssl.PROTOCOL_TLS_CLIENT)
    with pytest.raises(ssl.SSLError):
        dev.client.connect("localhost", dev.port)


def test_product_added_at_run_time_can_log_in(platform):
    product = {"product_id": "zz-runtime-1", "product_key": "k1", "datapoints": [{"index": 1, "type": 1, "name": "On"}]}
    before = Device(platform.mqtt_port, "zz-runtime-1", md5hex("zz-runtime-1k1"))
    assert before.connect() == 5
    platform.add_product(product)
    after = Device(platform.mqtt_port, "zz-runtime-1", md5hex("zz-runtime-1k1"))
    assert after.connect() == 0
    after.close()


# -- activation and online ---------------------------------------------------

def test_activation_is_answered_with_id_and_key(platform):
    mac = "A1B2C3D4E5F6"
    dev = Device(platform.mqtt_tls_port, *CERT_LOGIN, ca_file=platform.ca_file)
    assert dev.connect() == 0
    dev.subscribe("$2")
    dev.publish("$1", envelope(1, activation_body(GATEWAY["product_id"], mac, serial="SN-0001")))
    answer = dev.expect("$2")
    record = platform.device(mac=mac)
    key = record["device_key"].encode()
    body = b"\x00\x06" + bytes.fromhex(mac) + b"\x00" + struct.pack(">IH", record["device_id"], len(key)) + key
    assert answer == envelope(2, body)
    assert record["serial"] == "SN-0001" and record["software_version"] == 3 and record["product_id"] == GATEWAY["product_id"]

    topic = "$3/%d" % record["device_id"]
    dev.subscribe("$4/%d" % record["device_id"])
    dev.publish("$j/%d" % record["device_id"], envelope(19, b"\x08"))
    dev.publish(topic, b"\x00\x03\x00\x00")
    assert dev.expect("$4/%d" % record["device_id"]) == b"\x00\x04\x00\x01\x00"
    online = platform.wait_online(record["device_id"])
    assert online["log_switch"] == 8
    assert platform.received(topic=topic)[-1].payload == b"\x00\x03\x00\x00"
    dev.close()


def test_online_of_an_unknown_device_is_refused(platform):
    dev = Device(platform.mqtt_port, *CERT_LOGIN)
    assert dev.connect() == 0
    dev.subscribe("$4/999")
    dev.publish("$3/999", b"\x00\x03\x00\x00")
    assert dev.expect("$4/999") == b"\x00\x04\x00\x01\x01"
    dev.close()


@pytest.mark.parametrize("part", [PlatformLink, HttpApi], ids=["link", "https"])
def test_devices_log_in_only_once_the_platform_serves_them(tmp_path, monkeypatch, part):
    """A device that knows the ports, as after a restart on the same ones, and
    tries while the platform cannot yet hear it or serve its templates is
    refused, instead of sending its online request to nobody."""
    port = free_port()
    logins = []
    start = part.start

    def start_after_a_login(self, *args, **kwargs):
        logins.append(Device(port, *CERT_LOGIN).connect())
        return start(self, *args, **kwargs)

    monkeypatch.setattr(part, "start", start_after_a_login)
    with PlatformStandin.start(tmp_path, in_process=True, mqtt_port=port):
        assert logins == [5]
        dev = Device(port, *CERT_LOGIN)
        assert dev.connect() == 0
        dev.subscribe("$4/999")
        dev.publish("$3/999", b"\x00\x03\x00\x00")
        assert dev.expect("$4/999") == b"\x00\x04\x00\x01\x01"
        dev.close()


@pytest.fixture
def registry(tmp_path):
    return DeviceRegistry(str(tmp_path / "devices.json"), Catalog.load(products.PRODUCTS_FILE))


def _activate(registry, body):
    [(topic, payload)] = registry.handle("$1", 1, body)
    assert topic == "$2"
    return p.parse_activation_result(p.unpack_envelope(payload)[1])


@pytest.mark.parametrize("product,gateway_known,expected", [
    (SWITCH["product_id"], True, 0),
    (SWITCH["product_id"], False, 3),  # the gateway named in the request is unknown
    ("no-such-product", True, 1),
])
def test_sub_device_activation_results(registry, product, gateway_known, expected):
    [gw] = _activate(registry, activation_body(GATEWAY["product_id"], "0000000000AA"))
    [rec] = _activate(registry, activation_body(product, "0011223344", gateway_id=gw.device_id if gateway_known else 4242))
    assert rec.result == expected and rec.mac == bytes.fromhex("0011223344")
    assert (rec.device_id != 0) == (expected == 0)


def test_activation_survives_a_restart_and_repeats_the_same_identity(registry, tmp_path):
    [first] = _activate(registry, activation_body(GATEWAY["product_id"], "0000000000BB"))
    reopened = DeviceRegistry(registry.path, registry.catalog)
    [again] = _activate(reopened, activation_body(GATEWAY["product_id"], "0000000000BB"))
    [other] = _activate(reopened, activation_body(GATEWAY["product_id"], "0000000000CC"))
    assert (again.device_id, again.device_key) == (first.device_id, first.device_key)
    assert other.device_id not in (0, first.device_id)


def test_short_activation_is_recorded_as_an_error_and_not_answered(platform):
    dev = Device(platform.mqtt_port, *CERT_LOGIN)
    assert dev.connect() == 0
    dev.subscribe("$2")
    seq = platform.last_seq()
    dev.publish("$1", envelope(1, b"\x00\x20ab"))  # product id claims 32 bytes
    platform.wait_received(topic="$1", since=seq)
    assert any(e["topic"] == "$1" and e["seq"] > seq for e in platform.errors())
    with pytest.raises(queue.Empty):
        dev.expect("$2", timeout=0.5)
    dev.close()


# -- platform requests and their answers -------------------------------------

def test_set_goes_out_byte_exact_and_its_answer_is_recorded(platform, gateway):
    dev, record = gateway
    device_id = record["device_id"]
    dev.handlers["$7"] = lambda topic, payload: ("$8/%d" % device_id, envelope(8, payload[4:6] + b"\x00"))
    result = platform.send_set(device_id, [{"index": 1, "type": 1, "value": True},
                                           {"index": 3, "type": 6, "value": "ab"}])
    assert result["answered"] and result["answer"]["result"] == 0
    msg_id = struct.pack(">H", result["msg_id"])
    sent = platform.received(topic="$7/%d" % device_id, direction="out")[-1].payload
    assert sent == envelope(7, msg_id + b"\x60" + b"\x01\x00\x01\x01" + b"\x03\x90\x02ab")
    assert platform.received(topic="$8/%d" % device_id)[-1].payload == envelope(8, msg_id + b"\x00")


def test_read_and_probe_answers_are_decoded_with_the_template(platform, gateway):
    dev, record = gateway
    device_id = record["device_id"]
    entries = b"\x01\x00\x01\x01" + b"\x02\x00\x01\x07" + b"\x03\x90\x02hi"

    def answer(topic_name):
        return lambda topic, payload: (topic_name, envelope(p.topic_type(topic_name), payload[4:6] + b"\x00\x60" + entries))

    dev.handlers["$9"] = answer("$a/result")
    dev.handlers["$w"] = answer("$x/%d" % device_id)
    expected = [{"index": 1, "type": 1, "value": True}, {"index": 2, "type": 2, "value": 7},
                {"index": 3, "type": 6, "value": "hi"}]
    for result in (platform.send_read(device_id), platform.send_probe(device_id)):
        assert result["answered"] and result["answer"]["result"] == 0
        assert result["answer"]["datapoints"] == expected


def test_probe_that_gets_no_answer_reports_none(platform, gateway):
    result = platform.send_probe(gateway[1]["device_id"], timeout=0.5)
    assert not result["answered"] and result["answer"] is None


def test_ticket_request_and_verification(platform, gateway):
    dev, record = gateway
    device_id = record["device_id"]
    dev.handlers["$l"] = lambda topic, payload: ("$m/%d" % device_id,
                                                 envelope(22, payload[4:6] + b"\x00" + struct.pack(">I", 12345678)))
    dev.handlers["$h"] = lambda topic, payload: ("$i", envelope(18, payload[4:6] + b"\x01" + struct.pack(">I", device_id)
                                                                + payload[6:14]))
    ticket = platform.request_ticket(device_id)["answer"]
    assert ticket["result"] == 0 and ticket["ticket"] == 12345678
    verified = platform.verify_ticket(device_id, 12345678, value=77)
    sent = platform.received(topic="$h/%d" % device_id, direction="out")[-1].payload
    assert sent == envelope(17, struct.pack(">HII", verified["msg_id"], 77, 12345678))
    assert verified["answer"]["result"] == 1 and verified["answer"]["device_id"] == device_id
    assert (verified["answer"]["value"], verified["answer"]["ticket"]) == (77, 12345678)


def test_time_request_is_answered_with_the_platform_time(platform, gateway):
    dev, _ = gateway
    platform.set_time({"year": 2024, "month": 3, "day": 9, "weekday": 6, "hour": 14, "minute": 5, "second": 7, "tz": 480})
    try:
        request = envelope(14, b"\x00\x03\x00\x00")
        dev.publish("$e", request)
        answer = dev.expect("$e", skip=request)
    finally:
        platform.set_time(None)
    assert answer == envelope(14, b"\x00\x04\x00\x0a" + struct.pack(">HBBBBBBh", 2024, 3, 9, 6, 14, 5, 7, 480))


@pytest.mark.parametrize("send,data", [
    (lambda pf: pf.kick_off(100777), b"\x00\x05\x00\x05\x80" + struct.pack(">I", 100777)),
    (lambda pf: pf.scene_update([{"device_id": 5, "scene_id": "s1", "update_type": 2}]),
     b"\x00\x07\x00\x0b\x00\x01" + struct.pack(">I", 5) + b"\x00\x02s1\x02"),
    (lambda pf: pf.send_sys_event(1), b"\x00\x01\x00\x00"),
])
def test_system_events_reach_the_device_byte_exact(platform, gateway, send, data):
    dev, _ = gateway
    send(platform)
    assert dev.expect("$e") == envelope(14, data)


def test_report_and_upgrade_report_are_kept(platform, gateway):
    dev, record = gateway
    device_id = record["device_id"]
    report = b"\x68" + struct.pack(">Q", 1700000000123) + b"\x02\x00\x01\x03" + b"\x03\x90\x03abc"
    dev.publish("$6/%d" % device_id, envelope(6, report))
    dev.publish("$e", envelope(14, b"\x00\x02\x00\x0a" + struct.pack(">IBBHH", device_id, 0x80, 1, 3, 4)))
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        state = platform.device(device_id)
        if state["upgrade_reports"] and state["reports"]:
            break
        time.sleep(0.05)
    assert state["datapoints"] == [{"index": 2, "type": 2, "value": 3}, {"index": 3, "type": 6, "value": "abc"}]
    assert state["upgrade_reports"] == [{"device_id": device_id, "flag": 0x80, "firmware_type": 1,
                                         "old_version": 3, "new_version": 4}]
    assert platform.received(topic="$6/%d" % device_id)[-1].payload == envelope(6, report)


def test_system_event_data_the_device_cannot_frame_is_refused(platform):
    with pytest.raises(StandinError, match="reads only"):
        platform.send_sys_event(9, bytes(256))


# -- HTTPS API ---------------------------------------------------------------

def https(platform, method, path, body=None, token=None, timeout=5, context=None):
    headers = {"Content-Type": "application/json", "charsets": "utf-8"}
    if token is not None:
        headers["Access-Token"] = token
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(platform.api_base + path, data=data, headers=headers, method=method)
    context = context or ssl.create_default_context(cafile=platform.ca_file)
    try:
        with urllib.request.urlopen(req, timeout=timeout, context=context) as resp:
            return resp.status, json.loads(resp.read())
    except urllib.error.HTTPError as err:
        return err.code, json.loads(err.read())


def login(platform, record):
    status, answer = https(platform, "POST", "/v2/device_login",
                           {"product_id": record["product_id"], "mac": record["mac"], "authorize_code": record["device_key"]})
    assert status == 200
    return answer["access_token"]


def scene_token(platform):
    status, answer = https(platform, "POST", "/v2/mqtt/certificate-auth",
                           {"cid": CERT["cid"], "crypto_ckey": md5hex(CERT["cid"] + CERT["ckey"]),
                            "product_id": GATEWAY["product_id"], "mac": "A1B2C3D4E5F6"})
    assert status == 200 and answer["expire_in"] > 0
    return answer


@pytest.fixture
def http_faults(platform):
    yield platform
    platform.clear_faults()


def test_template_fetch_over_https_with_the_test_ca(platform, gateway):
    token = login(platform, gateway[1])
    status, template = https(platform, "GET", "/v2/product/%s/datapoints" % GATEWAY["product_id"], token=token)
    assert status == 200 and template == GATEWAY["datapoints"]
    with pytest.raises(urllib.error.URLError, match="CERTIFICATE_VERIFY_FAILED"):
        https(platform, "GET", "/v2/product/x/datapoints", context=ssl.create_default_context())


def test_the_hub_products_templates_are_built_from_the_adapters_family_table(tmp_path):
    catalog = Catalog.load(products.PRODUCTS_FILE)
    for product_id, template in products.family_templates().items():
        assert catalog.product(product_id) is not None, "the platform must know %s" % product_id
        assert catalog.product(product_id).template() == template
    doc = json.loads(open(products.PRODUCTS_FILE, encoding="utf-8").read())
    doc["products"].append({"product_id": "999999", "product_key": "k" * 32, "datapoints": "families"})
    unknown = tmp_path / "products.json"
    unknown.write_text(json.dumps(doc))
    with pytest.raises(CatalogError, match="999999"):
        Catalog.load(str(unknown))


@pytest.mark.parametrize("path,body_or_none,token_kind,expected", [
    ("/v2/product/%s/datapoints" % GATEWAY["product_id"], None, "none", 401),
    ("/v2/product/%s/datapoints" % GATEWAY["product_id"], None, "scene", 401),
    ("/v2/product/no-such-product/datapoints", None, "device", 404),
    ("/v2/scenes/edge_gateway/scene_list?associate_type=3", {}, "device", 401),
    ("/v2/scenes/edge_gateway/scene_list", {}, "scene", 400),
])
def test_requests_check_their_token(platform, gateway, path, body_or_none, token_kind, expected):
    token = {"none": None, "device": login(platform, gateway[1]), "scene": scene_token(platform)["access_token"]}[token_kind]
    status, _ = https(platform, "POST" if body_or_none is not None else "GET", path, body_or_none, token=token)
    assert status == expected


def test_login_with_a_wrong_device_key_is_refused(platform, gateway):
    record = gateway[1]
    status, _ = https(platform, "POST", "/v2/device_login",
                      {"product_id": record["product_id"], "mac": record["mac"], "authorize_code": "0" * 32})
    assert status == 403


def test_scene_requests_and_token_refresh(platform):
    tokens = scene_token(platform)
    status, scenes = https(platform, "POST", "/v2/scenes/edge_gateway/scene_list?associate_type=3", {},
                           token=tokens["access_token"])
    with open(DEFAULT_SCENES, encoding="utf-8") as f:
        template = json.load(f)
    assert status == 200 and scenes["count"] == len(scenes["list"]) == len(template)
    assert scenes["list"] == template
    for scene in scenes["list"]:
        assert https(platform, "GET", "/v2/scenes/scene/%s?associate_type=3" % scene["id"],
                     token=tokens["access_token"]) == (200, scene)
    assert https(platform, "GET", "/v2/scenes/scene/none?associate_type=3", token=tokens["access_token"])[0] == 404
    status, renewed = https(platform, "POST", "/v2/mqtt/certificate-refresh-token", {"refresh_token": tokens["refresh_token"]})
    assert status == 200 and renewed["access_token"] != tokens["access_token"]
    assert https(platform, "POST", "/v2/mqtt/certificate-refresh-token", {"refresh_token": tokens["refresh_token"]})[0] == 401
    wrong = {"cid": CERT["cid"], "crypto_ckey": md5hex(CERT["cid"]), "product_id": GATEWAY["product_id"], "mac": "AA"}
    assert https(platform, "POST", "/v2/mqtt/certificate-auth", wrong)[0] == 403


def test_fault_switches_500_and_refused_token(http_faults, gateway):
    platform = http_faults
    tokens = scene_token(platform)
    platform.http_fault("status", path="/v2/scenes/", status=500, count=1)
    platform.http_fault("refuse_token", path="/v2/scenes/scene/", count=1)
    list_path = "/v2/scenes/edge_gateway/scene_list?associate_type=3"
    assert https(platform, "POST", list_path, {}, token=tokens["access_token"])[0] == 500
    assert https(platform, "POST", list_path, {}, token=tokens["access_token"])[0] == 200
    scene_path = "/v2/scenes/scene/scene-0001?associate_type=3"
    assert https(platform, "GET", scene_path, token=tokens["access_token"])[0] == 401
    assert https(platform, "GET", scene_path, token=tokens["access_token"])[0] == 200


def test_stall_switch_holds_the_request_past_the_callers_time_out(http_faults, gateway):
    platform = http_faults
    token = login(platform, gateway[1])
    platform.http_fault("stall", path="/v2/product/", seconds=10, count=1)
    path = "/v2/product/%s/datapoints" % GATEWAY["product_id"]
    started = time.monotonic()
    with pytest.raises((socket.timeout, urllib.error.URLError)):
        https(platform, "GET", path, token=token, timeout=1)
    assert time.monotonic() - started < 8
    assert https(platform, "GET", path, token=token)[0] == 200
    stalled = [r for r in platform.http_requests(path_prefix=path) if r["notes"]]
    assert stalled and stalled[-1]["notes"][0].startswith("stalled")


def test_name_update_firmware_check_and_report(platform, gateway):
    record = gateway[1]
    device_id = record["device_id"]
    name_path = "/v2/product/%s/device/%d" % (GATEWAY["product_id"], device_id)
    assert https(platform, "PUT", name_path, {"name": "Hall"}, token="not-the-platform-token")[0] == 401
    assert https(platform, "PUT", name_path, {"name": "Hall"}, token=PLATFORM_TOKEN) == (
        200, {"device_id": device_id, "product_id": GATEWAY["product_id"], "name": "Hall"})
    token = login(platform, record)
    check = {"product_id": GATEWAY["product_id"], "type": 1, "current_version": 3, "identify": 0}
    status, info = https(platform, "POST", "/v2/upgrade/firmware/check/%d" % device_id, check, token=token)
    assert status == 200 and info["from_version"] == 3 and info["target_version"] == 4
    assert https(platform, "POST", "/v2/upgrade/firmware/check/%d" % device_id, dict(check, current_version=4),
                 token=token)[0] == 404
    assert https(platform, "POST", "/v2/upgrade/firmware/check/%d" % (device_id + 1000), check, token=token)[0] == 403
    report = {"msg_id": 7, "type": 1, "mod": 0, "identify": 0, "last_version": 3, "current_version": 4, "result": 0}
    assert https(platform, "POST", "/v2/upgrade/firmware/report/%d" % device_id, report, token=token)[0] == 200
    assert platform.call("firmware_reports")["reports"][-1] == dict(report, device_id=device_id)


def test_product_id_with_reserved_characters_travels_percent_encoded(platform):
    product_id = "odd/id ?#%"
    platform.call("add_product", product={"product_id": product_id, "product_key": "k",
                                          "datapoints": [{"index": 1, "type": 1, "name": "On"}]})
    record = platform.activate(product_id, "0A0B0C0D0E0F")
    assert record["product_id"] == product_id and record["device_key"]
    token = login(platform, record)
    encoded = urllib.parse.quote(product_id, safe="")
    status, template = https(platform, "GET", "/v2/product/%s/datapoints" % encoded, token=token)
    assert status == 200 and template == [{"index": 1, "type": 1, "name": "On"}]
    status, answer = https(platform, "PUT", "/v2/product/%s/device/%d" % (encoded, record["device_id"]),
                           {"name": "Odd"}, token=PLATFORM_TOKEN)
    assert status == 200 and answer["product_id"] == product_id
    assert platform.http_requests(path_prefix="/v2/product/odd/id ?#%")[-1]["status"] == 200


def test_activate_command_gives_the_identity_the_device_protocol_gives(platform):
    first = platform.activate(GATEWAY["product_id"], "00aabbccdd01")
    again = platform.activate(GATEWAY["product_id"], "00AABBCCDD01")
    assert (again["device_id"], again["device_key"]) == (first["device_id"], first["device_key"])
    assert first["mac"] == "00AABBCCDD01" and again["activations"] == first["activations"] + 1
    with pytest.raises(StandinError, match="result 1"):
        platform.activate("no-such-product", "00AABBCCDD02")


# -- stopping ----------------------------------------------------------------

def _process_gone(pid, timeout=5):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().split(")")[-1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


def test_sigterm_stops_cleanly_with_its_broker(tmp_path):
    standin = PlatformStandin.start(tmp_path)
    dev = Device(standin.mqtt_port, *CERT_LOGIN)
    assert dev.connect() == 0
    broker_pid = standin.broker_pid
    assert standin.stop() == 0
    assert _process_gone(broker_pid)
    assert not os.path.exists(tmp_path / "platform_state.json")
    dev.close()


def test_broker_does_not_outlive_a_killed_standin(tmp_path):
    standin = PlatformStandin.start(tmp_path)
    os.kill(standin.state["pid"], signal.SIGKILL)
    assert _process_gone(standin.broker_pid)
    standin.stop()


def test_in_process_standin_keeps_identities_across_restarts(tmp_path):
    mac = "0102030405AB"
    ids = []
    for _ in range(2):
        with PlatformStandin.start(tmp_path, in_process=True) as standin:
            dev = Device(standin.mqtt_port, *CERT_LOGIN)
            assert dev.connect() == 0
            dev.subscribe("$2")
            dev.publish("$1", envelope(1, activation_body(GATEWAY["product_id"], mac)))
            dev.expect("$2")
            record = standin.device(mac=mac)
            ids.append((record["device_id"], record["device_key"]))
            dev.close()
        assert _process_gone(standin.broker_pid)
    assert ids[0] == ids[1]
