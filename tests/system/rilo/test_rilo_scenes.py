"""rilo as a process against a scripted gateway on a test broker and the
platform stand-in: scene lists to rows and timers, scenes started by a
timer, a device report and an execute request, scene updates 1 and 2."""

import json
import re

from rilo_scenes import EVERY_MINUTE, PLUG_PRODUCT, device_trigger, scene, switch_action, timer
from tools.harness.qhb_process import wait_until

NEVER = "0 0 0 30 2 ?"


def test_list_becomes_rows_and_timer_report_and_execute_send_their_actions(platform, gateway, make_rilo):
    platform.set_scenes([
        scene("t1", [timer(EVERY_MINUTE)], [switch_action(201)]),
        scene("d1", [device_trigger(300, "switch", "1")], [switch_action(202, "0")]),
        scene("m1", [timer(NEVER)], [switch_action(203)], mode="cloud"),
    ])
    rilo = make_rilo()
    rilo.start()
    gateway.wait_config_gets()
    wait_until(lambda: rilo.stored_ids() == ["d1", "m1", "t1"], what="three rows")
    for scene_id, text, written in rilo.rows():
        assert text.endswith("\n") and json.loads(text)["id"] == scene_id and written > 0
    rilo.wait_log("PublishEvent E_EVENT_GOT_PRODUCT_SCENE_INFO scene_id: t1")

    # The every-minute timer is due in the minute the schedule is built.
    first = gateway.wait_sets(201)[0]
    assert first["product_id"] == PLUG_PRODUCT and first["attribute"] == {"PowerSwitch": "1"}
    assert isinstance(first["time"], int) and first["time"] > 1700000000000

    # A report that lacks the tested attribute starts nothing; one with it does.
    gateway.device_update(300, PLUG_PRODUCT, {"level": 3})
    gateway.device_update(300, PLUG_PRODUCT, {"switch": 1, "level": 3})
    assert gateway.wait_sets(202)[0]["attribute"] == {"PowerSwitch": "0"}

    # A cloud scene does not run on its own while the gateway is online, but
    # runs on request.
    gateway.execute("m1")
    gateway.wait_sets(203)
    assert len(gateway.sets_to(202)) == 1

    # The run trace, read beside the running engine.
    def traced():
        return rilo.command("--trace").stdout.splitlines()
    wait_until(lambda: any(" execute m1 held " in line for line in traced()), what="traced execute")
    lines = traced()
    assert any(line.endswith(' timer t1 held ["set 201"]') for line in lines), lines
    assert any(line.endswith(' device d1 held ["set 202"]') for line in lines), lines
    only = rilo.command("--trace", "d1")
    assert only.returncode == 0 and only.stdout and all(" d1 " in line for line in only.stdout.splitlines())
    # The every-minute timer's next two firings: two whole minutes apart by one.
    following = rilo.command("--next", "t1", "2").stdout.splitlines()
    assert len(following) == 2
    assert all(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:00 [+-]\d{4}", line) for line in following), following


def test_updates_fetch_the_list_again_or_single_scenes_with_encoded_ids(platform, gateway, make_rilo):
    odd = "it's/a?scene"
    platform.set_scenes([scene("a1", [timer(NEVER)], [switch_action(211)])])
    rilo = make_rilo()
    rilo.start()
    wait_until(lambda: rilo.stored_ids() == ["a1"], what="first list")

    # Update 1: configuration request, then a new list replacing the rows whole.
    platform.set_scenes([scene("a2", [timer(NEVER)], [switch_action(212)]),
                         scene(odd, [timer(NEVER)], [switch_action(213)])])
    gets = gateway.config_gets()
    gateway.scene_update(1)
    gateway.wait_config_gets(gets + 1)
    wait_until(lambda: rilo.stored_ids() == sorted(["a2", odd]), what="second list")
    gateway.execute(odd)
    gateway.wait_sets(213)

    # Update 2: only the named scenes, fetched one by one with the id encoded;
    # the row changes, the running scene stays until the next list.
    changed = scene(odd, [timer(NEVER)], [switch_action(214)], name="renamed")
    platform.set_scenes([scene("a2", [timer(NEVER)], [switch_action(212)]), changed])
    before = dict((row[0], row[1]) for row in rilo.rows())
    gateway.scene_update(2, [odd, "absent"])
    # The stand-in routes on the path as sent and records it decoded: the
    # "/" and "?" of the id reached it inside one path segment.
    answered = wait_until(lambda: platform.http_requests(path_prefix="/v2/scenes/scene/" + odd),
                          what="single scene request")
    assert answered[0]["status"] == 200
    wait_until(lambda: json.loads(dict((r[0], r[1]) for r in rilo.rows())[odd])["name"] == "renamed",
               what="row of the single scene")
    assert dict((r[0], r[1]) for r in rilo.rows())["a2"] == before["a2"]
    rilo.wait_log("E_SEP_REQUEST_SCENE_BY_SCENE_ID Error")
    gateway.execute(odd)
    wait_until(lambda: len(gateway.sets_to(213)) == 2, what="old form of the scene")
    assert gateway.sets_to(214) == []


def test_cloud_scenes_run_on_reports_only_while_the_gateway_says_it_is_offline(platform, gateway, make_rilo):
    """The gateway's online status, as it sends it and as the broker keeps
    it, decides whether a cloud scene runs here on a device report."""
    platform.set_scenes([scene("c1", [device_trigger(320, "switch", "1")], [switch_action(221)], mode="cloud"),
                         scene("b1", [timer(NEVER)], [switch_action(229)])])
    rilo = make_rilo()
    rilo.start()
    wait_until(lambda: rilo.stored_ids() == ["b1", "c1"], what="two rows")
    barriers = [0]

    def report():
        """A report that starts c1 where it may run, then an execute of b1:
        rilo handles both in order, so c1's set, if any, came first."""
        gateway.device_update(320, PLUG_PRODUCT, {"switch": "1"})
        gateway.execute("b1")
        barriers[0] += 1
        gateway.wait_sets(229, barriers[0])
        return len(gateway.sets_to(221))

    gateway.publish_status(1)
    assert report() == 0
    gateway.publish_status(0)
    assert report() == 1
    assert report() == 2
    gateway.publish_status(1)
    assert report() == 2

    # Restarted while the gateway is offline, rilo learns it from the status
    # the broker kept.
    gateway.publish_status(0)
    assert rilo.stop() == 0
    offline = "SEP recv QHB status:{\"gateway_online\":0}"
    seen = rilo.log_count(offline)
    rilo.start()
    rilo.wait_log(offline, count=seen + 1)
    assert report() == 3


def test_every_trigger_condition_and_action_type_of_the_stand_in(platform, gateway, make_rilo):
    """The stand-in's own scene file, in the platform's form, is read whole."""
    platform.set_scenes(json.load(open(platform_scene_file())))
    rilo = make_rilo()
    rilo.start()
    wait_until(lambda: len(rilo.stored_ids()) == len(platform.call("scenes")["scenes"]), what="all stand-in scenes")
    assert rilo.log_count("json data error") == 0
    assert rilo.log_count("refused") == 0


def platform_scene_file():
    import tools.platform.zarni_platform.standin as standin
    return standin.DEFAULT_SCENES
