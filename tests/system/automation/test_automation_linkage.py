"""Linkage runs through qhb: each trigger at most once per run, in nesting
order, however the triggers link (a cycle, a diamond, a chain of a thousand);
a linked trigger with a delay is left to the engine, which runs it later."""

from automation_client import (TRIGGER_ADD_AND_LINK, TRIGGER_EXECUTE, TRIGGER_UPDATE, datapoint_action,
                               delay_trigger_condition, frame, linkage_action, parse_id_answer, short,
                               trigger_body, u8, u16, u32)
from conftest import LAMP_A, LAMP_B, LAMP_C, ONE_GANG, SOCKET_D, TWO_GANG
from test_automation_relay import add_trigger, sets_for, wait_sets
from tools.platform.zarni_platform import protocol

BOOL = protocol.DP_BOOL


def relink(relay, trigger_id, name, actions):
    """Replaces the trigger's actions (an update keeps the name when it is empty)."""
    body = u32(trigger_id) + u8(1) + u8(0) + short(b"") + u16(0) + u8(0) + u8(len(actions)) + b"".join(actions)
    assert relay.ask(TRIGGER_UPDATE, body) == b"\x00", name


def marker(mac):
    """A run ends with a set of this device: all sets before it belong to the run."""
    return datapoint_action(mac, ONE_GANG, (1, BOOL, True))


def test_a_cycle_runs_each_trigger_once(gateway, plugin, devices):
    _, _, relay = gateway
    a = add_trigger(relay, trigger_body("cycle-a"))
    b = add_trigger(relay, trigger_body("cycle-b"))
    relink(relay, a, "a", [datapoint_action(LAMP_A, ONE_GANG, (1, BOOL, True)), linkage_action(b)])
    relink(relay, b, "b", [datapoint_action(LAMP_B, ONE_GANG, (1, BOOL, True)), linkage_action(a)])
    before = {mac: len(sets_for(plugin, mac)) for mac in (LAMP_A, LAMP_B)}
    assert relay.ask(TRIGGER_EXECUTE, u32(a)) == b"\x00"
    wait_sets(plugin, LAMP_B, before[LAMP_B] + 1)
    # A second run shows the first one had ended with one set each.
    assert relay.ask(TRIGGER_EXECUTE, u32(b)) == b"\x00"
    wait_sets(plugin, LAMP_A, before[LAMP_A] + 2)
    assert len(sets_for(plugin, LAMP_A)) == before[LAMP_A] + 2
    assert len(sets_for(plugin, LAMP_B)) == before[LAMP_B] + 2


def test_a_diamond_reaches_its_bottom_once_in_nesting_order(gateway, plugin, devices):
    _, _, relay = gateway
    ids = {name: add_trigger(relay, trigger_body("diamond-" + name)) for name in "abcd"}
    relink(relay, ids["a"], "a", [linkage_action(ids["b"], ids["c"]), marker(LAMP_C)])
    relink(relay, ids["b"], "b", [linkage_action(ids["d"]), datapoint_action(LAMP_A, ONE_GANG, (1, BOOL, False))])
    relink(relay, ids["c"], "c", [linkage_action(ids["d"]), datapoint_action(LAMP_B, ONE_GANG, (1, BOOL, False))])
    relink(relay, ids["d"], "d", [datapoint_action(SOCKET_D, TWO_GANG, (1, BOOL, True))])
    start = len(plugin.heard("hub", "/device/set"))
    before = len(sets_for(plugin, LAMP_C))
    assert relay.ask(TRIGGER_EXECUTE, u32(ids["a"])) == b"\x00"
    wait_sets(plugin, LAMP_C, before + 1)
    order = [m["mac"] for m in plugin.heard("hub", "/device/set")[start:]]
    assert order == [SOCKET_D, LAMP_A, LAMP_B, LAMP_C]


def test_a_thousand_long_chain_runs_to_its_end(gateway, plugin, devices):
    _, _, relay = gateway
    chunks = []
    for chunk in range(4):
        frames = b"".join(frame(1, trigger_body("chain-%d-%d" % (chunk, i))) for i in range(250))
        answer = relay.ask(TRIGGER_ADD_AND_LINK, u8(1) + u8(250) + frames, timeout=60)
        assert answer[:2] == b"\x00\xfa"
        chunks.append([int.from_bytes(answer[2 + 4 * i:6 + 4 * i], "big") for i in range(250)])
    for chunk in range(3):
        relink(relay, chunks[chunk][-1], "chunk end", [linkage_action(chunks[chunk + 1][0])])
    relink(relay, chunks[3][-1], "last", [marker(LAMP_C)])
    before = len(sets_for(plugin, LAMP_C))
    assert relay.ask(TRIGGER_EXECUTE, u32(chunks[0][0]), timeout=60) == b"\x00"
    wait_sets(plugin, LAMP_C, before + 1, timeout=60)


def test_a_linked_trigger_with_a_delay_is_run_by_the_engine_after_it(gateway, plugin, devices, engine):
    _, _, relay = gateway
    delayed = add_trigger(relay, trigger_body("delayed", conditions=[delay_trigger_condition(5)],
                                              actions=[datapoint_action(LAMP_A, ONE_GANG, (1, BOOL, False))]))
    first = add_trigger(relay, trigger_body("links the delayed", actions=[linkage_action(delayed)]))
    engine.wait_triggers(lambda triggers: delayed in triggers and first in triggers)
    since = engine.last_seq()
    before = len(sets_for(plugin, LAMP_A))
    assert relay.ask(TRIGGER_EXECUTE, u32(first)) == b"\x00"
    assert engine.wait_result(0, delayed, since) == {"msg_id": 0, "trigger_id": delayed, "result": 1,
                                                     "desc": "unknown"}
    # Not run by the linkage; run once the engine's delay is over.
    run = engine.wait(lambda: [e for e in engine.executes(since) if e["trigger_id"] == delayed], what="delay")
    engine.wait_result(run[0]["msg_id"], delayed, since)
    wait_sets(plugin, LAMP_A, before + 1)
    assert len(sets_for(plugin, LAMP_A)) == before + 1
