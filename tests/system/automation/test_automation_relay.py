"""Apps manage categories and triggers through the cloud relay; the trigger
engine stand-in hears them and runs them; their actions reach the devices of
a scripted plug-in."""

import struct

from automation_client import (CATEGORY_ADD, CATEGORY_DEL, CATEGORY_DEVICE_ADD, CATEGORY_DEVICE_GET, CATEGORY_GET,
                               CATEGORY_UPDATE, TRIGGER_ADD, TRIGGER_BATCH_DEL, TRIGGER_DEL, TRIGGER_EXECUTE,
                               TRIGGER_GET, category_action, datapoint_action, linkage_condition, parse_id_answer,
                               parse_trigger_list, short, trigger_body, u8, u16, u32, utf)
from conftest import LAMP_A, LAMP_B, LAMP_C, ONE_GANG, SOCKET_D, TWO_GANG
from tools.platform.zarni_platform import protocol

BOOL = protocol.DP_BOOL


def add_trigger(relay, body):
    result, trigger_id = parse_id_answer(relay.ask(TRIGGER_ADD, body))
    assert result == 0
    return trigger_id


def sets_for(plugin, mac):
    return [m for m in plugin.heard("hub", "/device/set") if m["mac"] == mac]


def wait_sets(plugin, mac, count, timeout=15):
    from tools.harness.qhb_process import wait_until
    return wait_until(lambda: (lambda s: s if len(s) >= count else None)(sets_for(plugin, mac)), timeout,
                      what="%d sets of %s" % (count, mac))


def test_category_requests_answer_byte_for_byte(gateway):
    _, _, relay = gateway
    assert relay.ask(CATEGORY_ADD, u32(0) + u8(4) + utf("Hall") + u16(0)) == b"\x03"
    assert relay.ask(CATEGORY_ADD, u32(123456) + u8(1) + utf("Hall") + u16(0)) == b"\x04"
    assert relay.ask(CATEGORY_ADD, u32(0) + u8(1) + utf("") + u16(0)) == b"\x05"
    result, hall = parse_id_answer(relay.ask(CATEGORY_ADD, u32(0) + u8(1) + utf("Hall") + u16(2) + b"\xbe\xef"))
    assert result == 0 and hall > 10
    assert parse_id_answer(relay.ask(CATEGORY_ADD, u32(0) + u8(1) + utf("Hall") + u16(0))) == (0, hall)
    result, nook = parse_id_answer(relay.ask(CATEGORY_ADD, u32(hall) + u8(0) + utf("Nook") + u16(0)))
    assert result == 0
    hall_record = u32(hall) + u8(1) + utf("Hall") + u32(0) + u16(1) + u32(nook) + u16(2) + b"\xbe\xef"
    nook_record = u32(nook) + u8(0) + utf("Nook") + u32(hall) + u16(0) + u16(0)
    assert relay.ask(CATEGORY_GET, u8(2) + u32(nook) + u32(hall)) == b"\x00" + u16(2) + nook_record + hall_record
    assert relay.ask(CATEGORY_UPDATE, u32(nook) + u32(hall) + utf("Nook2") + u16(0)) == b"\x00"
    assert relay.ask(CATEGORY_DEL, u32(5)) == b"\x03"
    assert relay.ask(CATEGORY_DEL, u32(hall)) == b"\x00"
    assert relay.ask(CATEGORY_GET, u8(2) + u32(nook) + u32(hall)) == b"\x00" + u16(0)
    # A body cut short is answered 1.
    assert relay.ask(CATEGORY_ADD, u32(0) + u8(1) + u16(9) + b"ab") == b"\x01"


def test_trigger_requests_answer_byte_for_byte(gateway):
    _, _, relay = gateway
    first = add_trigger(relay, trigger_body("relay-one", enable=False))
    assert parse_id_answer(relay.ask(TRIGGER_ADD, trigger_body("relay-one"))) == (1, first)
    listed = {t[0]: t for t in parse_trigger_list(relay.ask(TRIGGER_GET, b""))}
    assert listed[first][3] == u32(first) + b"\x00" + utf("relay-one") + u16(0) + b"\x00\x00"
    assert relay.ask(TRIGGER_DEL, u32(12)) == b"\x01"
    assert relay.ask(TRIGGER_BATCH_DEL, u8(2) + u32(3) + u32(4)) == b"\x01"
    assert relay.ask(TRIGGER_EXECUTE, u32(first)) == b"\x02"
    assert relay.ask(TRIGGER_DEL, u32(first)) == b"\x00"
    assert relay.ask(TRIGGER_DEL, u32(first)) == b"\x01"
    assert relay.ask(TRIGGER_ADD, u8(1) + utf("cut") + u16(0) + u8(1) + u8(1) + u16(40))[:1] == b"\x01"


def test_requests_for_another_device_or_of_the_wrong_shape_get_no_answer(gateway, platform):
    qhb, record, relay = gateway
    since = platform.last_seq()
    relay.send(TRIGGER_GET, b"", topic_id=record["device_id"] + 1)
    platform.send_raw("$r/%d" % record["device_id"], u16(27) + u16(8) + u16(TRIGGER_GET) + u16(60) + b"\x00" * 4)
    qhb.wait_log("payload len 60 is invalid")
    relay.ask(TRIGGER_GET, b"")
    assert len(relay.answers(since)) == 1


def test_the_engine_hears_every_trigger_and_its_execute_sets_the_device(gateway, plugin, devices, engine):
    _, _, relay = gateway
    action = datapoint_action(LAMP_B, ONE_GANG, (1, BOOL, True))
    trigger_id = add_trigger(relay, trigger_body("turn B on", actions=[action]))
    engine.wait_triggers(lambda triggers: trigger_id in triggers)
    assert engine.triggers()[trigger_id]["actions"] == []
    before = len(sets_for(plugin, LAMP_B))
    msg_id = engine.execute(trigger_id)
    assert engine.wait_result(msg_id) == {"msg_id": msg_id, "trigger_id": trigger_id, "result": 0,
                                          "desc": "succeed"}
    command = wait_sets(plugin, LAMP_B, before + 1)[-1]
    assert command["product_id"] == ONE_GANG
    assert [(p["index"], p["value"]) for p in command["datapoints"]] == [(1, True)]
    assert relay.ask(TRIGGER_EXECUTE, u32(trigger_id)) == b"\x00"
    wait_sets(plugin, LAMP_B, before + 2)


def test_a_change_at_the_plugin_fires_the_trigger_whose_condition_turns_true(gateway, plugin, devices, engine):
    _, _, relay = gateway
    plugin.send("hub", "/device/sync", {"devices": [{"product_id": ONE_GANG, "mac": LAMP_A,
                                                    "datapoints": [{"index": 1, "value": False}]}]})
    condition = linkage_condition(LAMP_A, ONE_GANG, 0, (1, BOOL, True))
    action = datapoint_action(LAMP_C, ONE_GANG, (1, BOOL, True))
    trigger_id = add_trigger(relay, trigger_body("A on turns C on", conditions=[condition], actions=[action]))
    engine.wait_triggers(lambda triggers: trigger_id in triggers)
    before = len(sets_for(plugin, LAMP_C))
    plugin.send("hub", "/device/sync", {"devices": [{"product_id": ONE_GANG, "mac": LAMP_A,
                                                    "datapoints": [{"index": 1, "value": True}]}]})
    command = wait_sets(plugin, LAMP_C, before + 1)[-1]
    assert [(p["index"], p["value"]) for p in command["datapoints"]] == [(1, True)]
    fired = [e for e in engine.executes() if e["trigger_id"] == trigger_id]
    assert fired and fired[-1]["held"] == [0]
    engine.wait_result(fired[-1]["msg_id"], trigger_id)


def test_a_category_action_sets_each_member_of_its_products(gateway, plugin, devices, engine):
    _, _, relay = gateway
    result, room = parse_id_answer(relay.ask(CATEGORY_ADD, u32(0) + u8(0) + utf("Room") + u16(0)))
    members = b"".join(u8(1) + u16(2 + 6 + len(p)) + short(bytes.fromhex(m)) + short(p)
                       for p, m in ((ONE_GANG, LAMP_A), (ONE_GANG, LAMP_B), (TWO_GANG, SOCKET_D)))
    assert relay.ask(CATEGORY_DEVICE_ADD, u32(room) + u8(3) + members) == b"\x00"
    answer = relay.ask(CATEGORY_DEVICE_GET, u32(room))
    assert answer[:2] == b"\x00\x03"
    action = category_action(room, [(ONE_GANG, [(1, BOOL, False)])])
    trigger_id = add_trigger(relay, trigger_body("room off", actions=[action]))
    before = {mac: len(sets_for(plugin, mac)) for mac in (LAMP_A, LAMP_B, SOCKET_D)}
    assert relay.ask(TRIGGER_EXECUTE, u32(trigger_id)) == b"\x00"
    for mac in (LAMP_A, LAMP_B):
        command = wait_sets(plugin, mac, before[mac] + 1)[-1]
        assert [(p["index"], p["value"]) for p in command["datapoints"]] == [(1, False)]
    assert len(sets_for(plugin, SOCKET_D)) == before[SOCKET_D]


def test_an_action_on_the_gateway_itself_sets_its_own_datapoint(gateway, plugin, devices):
    from conftest import GATEWAY_MAC
    from tools.platform import products
    _, _, relay = gateway
    own = products.product_id(products.GATEWAY)
    trigger_id = add_trigger(relay, trigger_body("gateway", actions=[datapoint_action(GATEWAY_MAC, own, (1, BOOL, True))]))
    before = len(sets_for(plugin, GATEWAY_MAC))
    assert relay.ask(TRIGGER_EXECUTE, u32(trigger_id)) == b"\x00"
    command = wait_sets(plugin, GATEWAY_MAC, before + 1)[-1]
    assert command["product_id"] == own
    assert [(p["index"], p["value"]) for p in command["datapoints"]] == [(1, True)]


def test_runs_leave_a_trace_the_app_can_page_through(gateway, plugin, devices, engine):
    import json
    _, _, relay = gateway
    trigger_id = add_trigger(relay, trigger_body("traced", actions=[datapoint_action(LAMP_B, ONE_GANG, (1, BOOL, True)),
                                                                    datapoint_action("EEEE", ONE_GANG, (1, BOOL, True))]))
    engine.wait_triggers(lambda triggers: trigger_id in triggers)
    msg_id = engine.execute(trigger_id, held=[])
    engine.wait_result(msg_id, trigger_id)
    assert relay.ask(TRIGGER_EXECUTE, u32(trigger_id)) == b"\x00"

    def runs(query):
        text = json.dumps(query).encode()
        answer = relay.ask(99, u8(255) + u16(2) + u16(len(text)) + text)
        assert answer[0] == 0 and struct.unpack(">H", answer[1:3])[0] == len(answer) - 3
        return json.loads(answer[3:])["runs"]

    found = runs({"tid": trigger_id})
    assert [(r["origin"], r.get("msg_id"), r["held"]) for r in found] == [("engine", msg_id, []),
                                                                         ("app", None, "not reported")]
    assert [a["result"] for a in found[0]["actions"]] == ["set handed to the plug-in", "no device"]
    assert runs({"tid": trigger_id, "oft": 1, "lim": 1}) == found[1:]
