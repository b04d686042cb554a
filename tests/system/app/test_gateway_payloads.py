"""The gateway requests an app builds, byte for byte from their layouts, and
the parsing of the gateway's answers and events, hostile lengths included;
the cloud relay's outer frame."""

import json

import pytest

from tools.app import gateway_payloads as gp
from tools.app.payloads import BadPayload

HEAD = "01020304" "0506"                     # message id, sequence
REF = "06" "a1b2c3d4e5f6" "04" "70696441"    # MAC A1B2C3D4E5F6, product id "pidA"
MAC, PID = "A1B2C3D4E5F6", "pidA"
IDS = (0x01020304, 0x0506)


@pytest.mark.parametrize("built,expected", [
    (gp.device_search(*IDS, flag=0, offset=2, limit=1, text="zb", query=b'{"lim":1}'),
     HEAD + "01" "0001" "00" + "02" "0004" "0002" "0001" + "03" "0004" "0002" "7a62"
     + "ff" "000b" "0009" + b'{"lim":1}'.hex()),
    (gp.device_search(*IDS, flag=3), HEAD + "01" "0001" "03"),
    (gp.device_search(*IDS, flag=None), HEAD),
    (gp.device_pair(*IDS, MAC, PID), HEAD + REF),
    (gp.device_pair(*IDS, bytes.fromhex("0102"), "q"), HEAD + "02" "0102" "01" "71"),
    (gp.device_handshake(*IDS, MAC, PID), HEAD + REF),
    (gp.device_handshake(*IDS, MAC, PID, (1000, 12)), HEAD + REF + "01" "0004" "03e8" "000c"),
    (gp.device_unpair(*IDS, MAC, PID), HEAD + REF),
    (gp.attribute_get(*IDS, 1, MAC, PID), HEAD + "01" + REF),
    (gp.attribute_set(*IDS, MAC, PID, [(1, "Hall"), (2, None), (1, "X")]),
     HEAD + REF + "03" + "01" "0004" "48616c6c" + "02" + "01" "0001" "58"),
    (gp.devices_get(*IDS), HEAD),
    (gp.device_ticket_get(*IDS, [(MAC, PID), ("0102", "q")]),
     HEAD + "00" "02" + "01" "000c" + REF + "01" "0005" "02" "0102" "01" "71"),
    (gp.transparent_to_gateway(*IDS, 1, "hi"), HEAD + "01" "0002" "6869"),
    (gp.transparent_to_app_result(*IDS, 1), HEAD + "01"),
    (gp.subdevice_operation(bytes.fromhex("1122334455667788"), 12, b"\xaa\xbb"),
     "08" "1122334455667788" "0006" "000c" "0002" "aabb"),
    (gp.subdevice_operation(b"123456789", 12, b"\xaa", payload_length=0x10, packet_length=9),
     "09" + b"123456789".hex() + "0010" "000c" "0009" "aa"),
    (gp.envelope(20, bytes.fromhex(HEAD)), "0014" "0006" + HEAD),
    (gp.envelope(20, bytes.fromhex(HEAD), length=10), "0014" "000a" + HEAD),
    (gp.relay_request(33, bytes.fromhex(HEAD), inner_length=10)[1], "001a" "000a" "0021" "000a" + HEAD),
], ids=["search", "search-stop", "search-empty", "pair", "pair-short", "handshake", "handshake-range", "unpair",
        "attribute-get", "attribute-set", "devices", "tickets", "transparent", "transparent-result",
        "operation", "operation-lengths-given", "envelope", "envelope-length-given", "relay-inner-length-given"])
def test_requests_are_laid_out_byte_for_byte(built, expected):
    assert built.hex() == expected


def test_search_query_json_names_limit_offset_and_product_filters():
    query = json.loads(gp.search_query(limit=3, offset=1, flag=0, include=["p1"], exclude=["p2", "p3"]))
    assert query == {"lim": 3, "oft": 1, "f": 0, "par": {"dpid": ["p1"]}, "not": {"dpid": ["p2", "p3"]}}
    assert json.loads(gp.search_query()) == {}


@pytest.mark.parametrize("payload_type,name", [
    (18, "E_GW_PAYLOAD_DEVICE_SEARCH"), (35, "E_GW_PLAYLOAD_DEVICE_TICKET_GET"),
    (69, "E_GW_PAYLOAD_CATEGORY_DEVICE_DATAPOINT_SET"), (97, "E_GW_PAYLOAD_TRIGGER_BATCH_UPDATE"),
    (104, "E_GW_PAYLOAD_TRANSPARENT_TOGW"), (19, "answer to E_GW_PAYLOAD_DEVICE_SEARCH"),
    (105, "answer to E_GW_PAYLOAD_TRANSPARENT_TOGW"), (32, "device event"), (74, "unknown payload type 74"),
])
def test_payload_types_carry_the_gateways_log_names(payload_type, name):
    assert gp.name_of(payload_type) == name


def test_only_answered_requests_have_an_answer_type():
    assert [gp.answer_type(t) for t in (18, 35, 53, 73, 79, 103, 104, 40)] == [19, 36, 54, None, None, None, 105,
                                                                               None]


# A sub-device record: state 1 and paired, MAC, product id, items 1 to 3,
# item 4 with device id 100001, type 2 and client id "c123".
RECORD = ("0000" "11" "06" + REF + "01" "0001" "00" "02" "0002" "0004" "03" "0001" "01"
          + "04" "000a" "000186a1" "02" "04" "63313233")
ENTRY = "0002" "002a" + RECORD
DEVICE = {"state": 1, "paired": 1, "mac": MAC, "product_id": PID, "device_id": 100001, "device_type": 2,
          "client_id": "c123", "record_type": 2}
ANSWER_HEAD = {"msg_id": IDS[0], "seq": IDS[1]}


@pytest.mark.parametrize("payload_type,raw,expected", [
    (19, HEAD + "00" "0005" + ENTRY, {"result": 0, "count": 5, "devices": [DEVICE]}),
    (19, HEAD + "00" "0000", {"count": 0, "devices": []}),
    (34, HEAD + "00" "0002" + ENTRY + ENTRY, {"count": 2, "devices": [DEVICE, DEVICE]}),
    (21, HEAD + "00" "000186a1", {"result": 0, "device_id": 100001}),
    (21, HEAD + "02", {"result": 2}),
    (23, HEAD + "00" + "11" * 8 + "ab" * 16, {"result": 0, "session_id": "11" * 8, "session_key": "ab" * 16}),
    (23, HEAD + "64", {"result": 100}),
    (25, HEAD + "00", {"result": 0}),
    (27, HEAD + "00" "01" "01" "0004" "48616c6c", {"result": 0, "attributes": [{"id": 1, "name": "Hall"}]}),
    (27, HEAD + "00" "00", {"result": 0, "attributes": []}),
    (27, HEAD + "01", {"result": 1}),
    (29, HEAD + "01", {"result": 1}),
    (36, HEAD + "00" "02" "01" "000c" + REF + "04" "0000abcd" "01" "000c" + REF + "00",
     {"items": [{"mac": MAC, "product_id": PID, "ticket": 0xABCD}, {"mac": MAC, "product_id": PID, "ticket": None}]}),
    (105, HEAD + "00", {"result": 0}),
    (105, HEAD, {"result": None}),
    (102, "00000010" "0000" "01" "0002" "6869", {"tick": 16, "msg_type": 1, "text": "hi"}),
    (32, "00000010" "01" "06" "000d" + REF + "01", {"kind": 6, "mac": MAC, "product_id": PID, "state": 1}),
    (32, "00000010" "01" "07" "0007" "00" "00" "02" "03" "02" "6f6b",
     {"kind": 7, "mac": "", "product_id": "", "opt_type": 2, "opt_code": 3, "message": "ok"}),
    (38, "10" + b"1122334455667788".hex() + "000b" "000d" "0007" "0a0b0c0d" "0001" "00",
     {"session_id": "1122334455667788", "packet_type": 13, "answer": {"msg_id": 0x0A0B0C0D, "seq": 1, "result": 0}}),
    (90, "0102", {}),
], ids=["search", "search-none", "devices", "pair", "pair-unknown", "handshake", "handshake-refused", "unpair",
        "attribute", "attribute-other", "attribute-unknown", "attribute-set", "tickets", "transparent-answer",
        "transparent-empty", "transparent-to-app", "state-event", "opt-result-event", "operation-result",
        "trigger-answer-kept-raw"])
def test_answers_and_events_are_parsed(payload_type, raw, expected):
    got = gp.parse_payload(payload_type, bytes.fromhex(raw))
    assert got["name"] == gp.name_of(payload_type) and got["payload"] == raw
    parsed = got.get("parsed", {})
    assert {k: parsed[k] for k in expected} == expected
    if raw.startswith(HEAD) and payload_type not in (32, 38, 102):
        assert {k: parsed[k] for k in ANSWER_HEAD} == ANSWER_HEAD


@pytest.mark.parametrize("payload_type,raw,reason", [
    (19, HEAD + "00" "0001" "0002" "0030" + RECORD, "wanted"),
    (19, HEAD + "00" "0001" "0002" "002a" + RECORD.replace("04000a", "040009"), "item 4 announces 9"),
    (19, HEAD + "00" "0001" "0002" "002b" + RECORD + "00", "after the last field"),
    (19, HEAD + "00" "0001" "0002" "002a" + "0001" + RECORD[4:], "reserved"),
    (19, HEAD + "00" "00", "wanted"),
    (21, HEAD + "00" "0186a1", "wanted"),
    (21, HEAD + "02" "00", "after the last field"),
    (23, HEAD + "00" + "11" * 8 + "ab" * 15, "wanted"),
    (25, HEAD, "wanted"),
    (27, HEAD + "00" "01" "02", "attribute 2 carries no value"),
    (27, HEAD + "00" "01" "01" "0009" "48616c6c", "wanted"),
    (36, HEAD + "00" "01" "01" "000d" + REF + "00", "item length 13"),
    (36, HEAD + "00" "01" "01" "000c" + REF + "03" "000000", "ticket of 3 bytes"),
    (36, HEAD + "00" "02" "01" "000c" + REF + "00", "wanted"),
    (36, HEAD + "00" "01" "02" "000c" + REF + "00", "frame type 2"),
    (36, HEAD + "00" "01" "01" "000c" "ff" + REF[2:] + "00", "wanted"),
    (105, HEAD + "00" "00", "after the last field"),
    (102, "00000010" "0000" "01" "0003" "6869", "wanted"),
    (32, "00000010" "01" "06" "00ff" + REF + "01", "wanted"),
    (32, "00000010" "01" "06" "000e" + REF + "01" "00", "after the last field"),
    (32, "00000010" "01" "09" "0000", "kind 9"),
    (32, "00000010" "02" "06" "000d" + REF + "01", "byte 2 where 1"),
    (38, "10" + b"1122334455667788".hex() + "000c" "000d" "0007" "0a0b0c0d" "0001" "00", "packet payload length 12"),
    (38, "20" + b"1122334455667788".hex(), "wanted"),
    (38, "10" + b"1122334455667788".hex() + "000b" "000d" "0008" "0a0b0c0d" "0001" "00", "wanted"),
    (38, "10" + b"1122334455667788".hex() + "000b" "000d" "0007" "0a0b0c0d" "0001" "00" "00", "after the last"),
])
def test_hostile_answers_and_events_are_refused(payload_type, raw, reason):
    with pytest.raises(BadPayload, match=reason):
        gp.parse_payload(payload_type, bytes.fromhex(raw))


@pytest.mark.parametrize("raw,reason", [
    ("0014" "0000", "payload length 0"),
    ("0014" "0007" + HEAD, "wanted"),
    ("0014" "0005" + HEAD, "after the last field"),
    ("00", "wanted"),
])
def test_envelopes_with_wrong_lengths_are_refused(raw, reason):
    with pytest.raises(BadPayload, match=reason):
        gp.open_envelope(bytes.fromhex(raw))


def test_relay_requests_carry_the_outer_frame_of_their_topic():
    outer, raw = gp.relay_request(gp.DEVICES_GET, gp.devices_get(*IDS))
    assert (outer, gp.relay_topic(outer, 100001)) == (26, "$q/100001")
    assert raw.hex() == "001a" "000a" "0021" "0006" + HEAD
    outer, raw = gp.relay_request(gp.TRANSPARENT_TOGW, gp.transparent_to_gateway(*IDS, 0, ""))
    assert (outer, gp.relay_topic(outer, 7)) == (27, "$r/7")
    assert raw.hex() == "001b" "000d" "0068" "0009" + HEAD + "00" "0000"
    assert gp.relay_request(gp.DEVICES_GET, b"", outer_type=27)[1].hex() == "001b" "0004" "0021" "0000"


@pytest.mark.parametrize("raw,parse,expected", [
    ("001c" "000b" "0019" "0007" + HEAD + "00", gp.parse_relay_answer, {"payload_type": 25, "outer_type": 28}),
    ("001f" "0019" "0020" "0015" "00000010" "01" "06" "000d" + REF + "01",
     gp.parse_relay_event, {"payload_type": 32, "outer_type": 31}),
])
def test_relayed_answers_and_events_are_unwrapped(raw, parse, expected):
    got = parse(bytes.fromhex(raw))
    assert {k: got[k] for k in expected} == expected
    assert got["parsed"]


@pytest.mark.parametrize("raw,parse,reason", [
    ("001f" "000b" "0019" "0007" + HEAD + "00", gp.parse_relay_answer, "outer type 31, 28 expected"),
    ("001c" "000c" "0019" "0007" + HEAD + "00", gp.parse_relay_answer, "wanted"),
    ("001c" "000b" "0019" "0008" + HEAD + "00", gp.parse_relay_answer, "wanted"),
    ("001c" "000b" "0019" "0006" + HEAD + "00", gp.parse_relay_answer, "after the last field"),
    ("001c" "0000", gp.parse_relay_answer, "payload length 0"),
])
def test_hostile_relay_frames_are_refused(raw, parse, reason):
    with pytest.raises(BadPayload, match=reason):
        parse(bytes.fromhex(raw))
