"""The demo run through once (`scripts/demo --once` after the build): every
step passes, the LAN app lists the home, and the light that the app switches
through its sub-device session is switched at the hub stand-in by that
request, not by an earlier step."""

import json
import os
import subprocess

import pytest

from tools.app import gateway_payloads as gp
from tools.app.local_topics import DATAPOINT_SET_RESULT, DATAPOINT_SYNC
from tools.common.process import tools_env
from tools.harness.zarni_system import SMALL_HOME, mac_to_sn

# The hub's node of the living-room light, which every step switches.
LIGHT_NODE = "101"
HANDSHAKE_ANSWER = gp.answer_type(gp.DEVICE_HANDSHAKE)


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    workdir = tmp_path_factory.mktemp("demo")
    run = subprocess.run(["/usr/bin/python3", "-m", "tools.demo.run_demo", "--once", "--workdir", str(workdir)],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240, encoding="utf-8",
                         errors="replace", env=tools_env())
    assert run.returncode == 0, run.stdout[-6000:]
    return workdir, run.stdout


def app_received(workdir):
    """The gateway's frames that the app took, in order, with their times."""
    return [(r["time"], r["frame"]) for r in read_lines(os.path.join(workdir, "app", "records.jsonl"))
            if r["direction"] == "in" and r.get("refused") is None and r.get("frame")]


def light_session(received):
    """The sub-device session the app opened with the light, when its
    handshake answer came, and the frames from then on."""
    for at, (when, frame) in enumerate(received):
        parsed = frame.get("parsed") or {}
        if frame.get("payload_type") == HANDSHAKE_ANSWER and parsed.get("result") == 0:
            return parsed["session_id"], when, [f for _, f in received[at:]]
    raise AssertionError("the app opened no sub-device session")


def session_packets(frames, session, packet_type):
    """Answers of one type to a sub-device session: on its own topics or as
    operation results."""
    out = []
    for frame in frames:
        parsed = frame.get("parsed") or {}
        wrapped = (frame.get("payload_type") == gp.SUBDEVICE_OPERATION_RESULT
                   and parsed.get("session_id", "").lower() == session)
        if wrapped and parsed.get("packet_type") == packet_type:
            out.append(parsed["answer"])
        elif frame.get("topic_type") == packet_type and frame.get("ident") == session:
            out.append(frame["payload"])
    return out


def test_the_app_lists_every_device_of_the_home_online_with_its_name(demo):
    _, shown = demo
    with open(SMALL_HOME, encoding="utf-8") as f:
        home = json.load(f)
    listed = shown[shown.index("device list request 33"):]
    for device in home["devices"]:
        row = next((line for line in listed.splitlines() if mac_to_sn(device["mac"]) in line), None)
        assert row is not None, listed
        assert row.split()[2:] == ["yes", device["channels"][0]["name"]], row


def test_the_hub_switches_the_light_on_the_apps_set(demo):
    workdir, _ = demo
    session, shaken, after = light_session(app_received(workdir))
    assert [a["result"] for a in session_packets(after, session, DATAPOINT_SET_RESULT)] == [0]
    switches = [r for r in read_lines(os.path.join(workdir, "box", "hub", "requests.jsonl"))
                if r["refused"] is None and r["opcode"] == "SWITCH"]
    # The scene switched the light off and the platform on before the app
    # had its session; the app's set is the one switch the hub got since.
    earlier = [(r["nodeid"], r["arg"]) for r in switches if r["wall"] < shaken]
    assert earlier == [(LIGHT_NODE, "OFF"), (LIGHT_NODE, "ON")]
    assert [(r["nodeid"], r["arg"]) for r in switches if r["wall"] >= shaken] == [(LIGHT_NODE, "OFF")]
    syncs = session_packets(after, session, DATAPOINT_SYNC)
    assert syncs and [(p["index"], p["value"]) for p in syncs[-1]["datapoints"]] == [(1, 0)]


def test_everything_started_is_stopped(demo):
    workdir, _ = demo
    assert not os.path.exists(os.path.join(workdir, "app", "app_standin.json"))
