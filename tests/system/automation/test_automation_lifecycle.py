"""What qhb keeps of its automations: a departing device is cleaned out of
every trigger and category, and a restart brings back everything else."""

from automation_client import (CATEGORY_ADD, CATEGORY_DEVICE_ADD, CATEGORY_DEVICE_GET, CATEGORY_GET, TRIGGER_GET,
                               category_action, datapoint_action, linkage_action, linkage_condition, parse_id_answer,
                               parse_category_list, parse_trigger_list, short, trigger_body, u8, u16, u32, utf, Relay)
from conftest import LAMP_A, LAMP_B, LAMP_C, ONE_GANG
from test_automation_relay import add_trigger
from tools.platform.zarni_platform import protocol

BOOL = protocol.DP_BOOL


def member(product_id, mac):
    return u8(1) + u16(2 + len(mac) // 2 + len(product_id)) + short(bytes.fromhex(mac)) + short(product_id)


def test_a_departing_device_leaves_every_trigger_and_category(gateway, plugin, devices, engine):
    qhb, _, relay = gateway
    _, room = parse_id_answer(relay.ask(CATEGORY_ADD, u32(0) + u8(0) + utf("Leaving room") + u16(0)))
    assert relay.ask(CATEGORY_DEVICE_ADD, u32(room) + u8(2) + member(ONE_GANG, LAMP_A) + member(ONE_GANG, LAMP_B)) == b"\x00"
    keep = datapoint_action(LAMP_B, ONE_GANG, (1, BOOL, True))
    trigger_id = add_trigger(relay, trigger_body(
        "names A", conditions=[linkage_condition(LAMP_A, ONE_GANG, 0, (1, BOOL, True))],
        actions=[datapoint_action(LAMP_A, ONE_GANG, (1, BOOL, True)), keep, category_action(room, []),
                 linkage_action(7)]))
    since = engine.last_seq()
    plugin.send("hub", "/device/left", {"product_id": ONE_GANG, "mac": LAMP_A})
    engine.wait(lambda: [u for u in engine.records("$zarni/trigger/update", "in", since)
                         if '"action":"update"' in u["payload"]], what="the edited trigger")
    record = {t[0]: t[3] for t in parse_trigger_list(relay.ask(TRIGGER_GET, b""))}[trigger_id]
    expected_actions = u8(3) + keep + category_action(room, []) + linkage_action(7)
    assert record == u32(trigger_id) + b"\x01" + utf("names A") + u16(0) + u8(0) + expected_actions
    members = relay.ask(CATEGORY_DEVICE_GET, u32(room))
    assert members == b"\x00\x01" + member(ONE_GANG, LAMP_B)
    assert engine.triggers()[trigger_id]["conditions"] == []


def test_a_restart_brings_back_every_category_and_trigger(gateway, platform, plugin, devices):
    qhb, record, relay = gateway
    _, room = parse_id_answer(relay.ask(CATEGORY_ADD, u32(0) + u8(2) + utf("Kept room") + u16(3) + b"abc"))
    assert relay.ask(CATEGORY_DEVICE_ADD, u32(room) + u8(1) + member(ONE_GANG, LAMP_C)) == b"\x00"
    add_trigger(relay, trigger_body("kept", extend=b"\x00\xff" * 300,
                                    conditions=[linkage_condition(LAMP_C, ONE_GANG, 2, (1, BOOL, False))],
                                    actions=[category_action(room, [(ONE_GANG, [(1, BOOL, True)])])]))
    categories = relay.ask(CATEGORY_GET, u8(1) + u32(0xFFFFFFFF))
    triggers = relay.ask(TRIGGER_GET, b"")
    members = relay.ask(CATEGORY_DEVICE_GET, u32(room))
    qhb.stop()
    qhb.start()
    platform.wait_online(mac=record["mac"], timeout=30)
    qhb.wait_log("ZarniSubDevice %s:%s got datapoint info" % (ONE_GANG, LAMP_C), count=2, timeout=30)
    again = Relay(platform, record["device_id"])
    again.request_number = relay.request_number + 1000
    again.wait_ready()
    # The store gives them back in id order.
    assert parse_category_list(again.ask(CATEGORY_GET, u8(1) + u32(0xFFFFFFFF))) == parse_category_list(categories)
    assert sorted(parse_trigger_list(again.ask(TRIGGER_GET, b""))) == sorted(parse_trigger_list(triggers))
    assert again.ask(CATEGORY_DEVICE_GET, u32(room)) == members
