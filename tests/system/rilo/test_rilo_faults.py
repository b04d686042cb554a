"""rilo keeps its scenes when the platform fails, runs them after a restart
without the platform, drops hostile messages and keeps secrets out of its
log."""

import copy
import json
import os

import pytest

from plain_api import PlainApi
from rilo_scenes import EVERY_MINUTE, PLUG_PRODUCT, device_trigger, scene, switch_action, timer
from scripted_gateway import CONFIG_RESULT, EXECUTE, STATUS, THING_UPDATE, UPDATE, ScriptedGateway, scene_token
from tools.common.mosquitto import Mosquitto, configuration, write_configuration
from tools.common.net import free_port, wait_port
from tools.harness.qhb_process import wait_until
from tools.harness.rilo_process import Rilo
from tools.platform import products

NEVER = "0 0 0 30 2 ?"
LIST_PATH = "/v2/scenes/edge_gateway/scene_list"


def first_scenes():
    return [scene("k1", [timer(NEVER)], [switch_action(301)]),
            scene("k2", [device_trigger(310, "switch", "1")], [switch_action(302)])]


def started(make_rilo, platform, gateway):
    platform.set_scenes(first_scenes())
    rilo = make_rilo()
    rilo.start()
    wait_until(lambda: rilo.stored_ids() == ["k1", "k2"], what="first list stored")
    return rilo


@pytest.mark.parametrize("fault,args,logged", [
    ("status", {"status": 500}, "scene list failed with status 500"),
    ("refuse_token", {}, "scene list failed with status 401"),
    ("stall", {"seconds": 2}, "scene list failed with status 0"),
])
def test_a_failed_list_keeps_the_store_and_the_running_scenes(platform, gateway, make_rilo, fault, args, logged):
    rilo = started(make_rilo, platform, gateway)
    rows = rilo.rows()
    platform.set_scenes([scene("other", [timer(NEVER)], [switch_action(399)])])
    platform.http_fault(fault, path=LIST_PATH, count=1, **args)
    gateway.scene_update(1)
    rilo.wait_log(logged, timeout=20)
    assert rilo.rows() == rows
    gateway.execute("k1")
    gateway.wait_sets(301)
    gateway.device_update(310, PLUG_PRODUCT, {"switch": "1"})
    gateway.wait_sets(302)
    # The next good list replaces both.
    gateway.scene_update(1)
    wait_until(lambda: rilo.stored_ids() == ["other"], what="next good list")
    gateway.execute("other")
    gateway.wait_sets(399)


def test_the_platform_server_is_verified(platform, gateway, make_rilo):
    platform.set_scenes(first_scenes())
    since = platform.last_seq()
    rilo = make_rilo(CACertFile="/etc/ssl/certs/ca-certificates.crt")
    rilo.start()
    rilo.wait_log("scene list failed with status 0", timeout=20)
    assert rilo.rows() == []
    assert platform.http_requests(path_prefix=LIST_PATH, since=since) == []


def test_a_plain_http_api_host_is_taken_only_where_the_settings_allow_it(platform, gateway, make_rilo):
    plain = PlainApi([scene("p1", [timer(NEVER)], [switch_action(341)])])
    try:
        platform.set_scenes(first_scenes())
        gateway.api_host = plain.url
        # HTTPS in the settings: the gateway's plain host is refused, and the
        # list comes from the settings' host with the gateway's token.
        rilo = make_rilo()
        rilo.start()
        rilo.wait_log('api_host "%s" of the gateway refused: plain HTTP is not allowed' % plain.url)
        wait_until(lambda: rilo.stored_ids() == ["k1", "k2"], what="the list from the HTTPS host")
        assert plain.requests() == []
        assert rilo.stop() == 0

        # Plain HTTP in the settings: the gateway's plain host is taken.
        other = make_rilo("plain-allowed", API_HOST="http://127.0.0.1:1")
        other.start()
        wait_until(lambda: other.stored_ids() == ["p1"], what="the list from the gateway's plain host")
        requests = plain.requests()
        assert requests and all((r["method"], r["path"], r["token"]) == ("POST", LIST_PATH + "?associate_type=3",
                                                                          gateway.token) for r in requests)
        assert other.log_count("of the gateway refused") == 0
    finally:
        plain.close()


def large_home(count, pad=0):
    """count scenes in the platform's form, the stand-in's own scenes over
    and over with ids of their own; pad lengthens each name."""
    import tools.platform.zarni_platform.standin as standin
    with open(standin.DEFAULT_SCENES, encoding="utf-8") as f:
        own = json.load(f)
    scenes = []
    for i in range(count):
        one = copy.deepcopy(own[i % len(own)])
        one["id"] = "scene-%04d" % (i + 1)
        one["name"] = "%s %d%s" % (one["name"], i + 1, "." * pad)
        scenes.append(one)
    return scenes


def answer_size(scenes):
    """The list's size as the platform stand-in writes it."""
    return len(json.dumps({"count": len(scenes), "list": scenes}).encode())


def test_a_large_home_loads_and_a_list_over_the_bound_fails_whole(gateway, make_rilo):
    """2,000 scenes, about 1.4 MB, load whole; a list over 4 MiB is refused
    with a line saying so, and the scenes of the last good list stay and
    run. Served over plain HTTP, which these settings allow: the stand-in's
    control line takes no list this large."""
    home = large_home(2000)
    assert 1300000 < answer_size(home) < 4 * 1024 * 1024
    api = PlainApi(home)
    try:
        gateway.api_host = api.url
        rilo = make_rilo(API_HOST="http://127.0.0.1:1", LOG_FILESIZE=64 * 1024 * 1024)
        rilo.start()
        wait_until(lambda: len(rilo.stored_ids()) == 2000, timeout=60, what="2,000 scenes stored")
        rilo.wait_log("EnableSceneCheckProcess")
        rows = rilo.rows()

        too_large = large_home(2000, pad=1500)
        assert answer_size(too_large) > 4 * 1024 * 1024
        api.scenes = too_large
        gateway.scene_update(1)
        rilo.wait_log("answer larger than 4194304 bytes dropped", timeout=30)
        rilo.wait_log("scene list failed with status 0: the stored scenes stay")
        assert rilo.rows() == rows
        # "Evening lights" of the stand-in's own, from the good list.
        evening = [one for one in home if one["name"].startswith("Evening lights")][-1]
        gateway.execute(evening["id"])
        gateway.wait_sets(int(evening["actions"]["list"][0]["thing_id"]))
    finally:
        api.close()


def test_stored_scenes_run_after_a_restart_without_platform_or_token(platform, gateway, make_rilo):
    platform.set_scenes(first_scenes() + [scene("k3", [timer(EVERY_MINUTE)], [switch_action(303)])])
    rilo = make_rilo()
    rilo.start()
    wait_until(lambda: len(rilo.stored_ids()) == 3, what="list stored")
    assert rilo.stop() == 0
    rows = rilo.rows()

    # No token any more and an API host nobody answers on.
    gateway.token = None
    gateway.api_host = "https://127.0.0.1:1"
    gateway.publish_config()
    sets_before = len(gateway.sets_to(303))
    rilo.start()
    rilo.wait_log("ZarniProductManager::HTTPGetSceneList NO ACCESS TOKEN!")
    wait_until(lambda: len(gateway.sets_to(303)) > sets_before, what="timer scene after restart")
    gateway.device_update(310, PLUG_PRODUCT, {"switch": "1"})
    gateway.wait_sets(302)
    assert rilo.rows() == rows


HOSTILE = [
    (CONFIG_RESULT, b"not json"),
    (CONFIG_RESULT, b'{"api_host":{"a":1},"token":"x"}'),
    (CONFIG_RESULT, b'{"api_host":"https://x","token":["x"]}'),
    (UPDATE, b'[1,2]'),
    (UPDATE, b'{"code":"1"}'),
    (UPDATE, b'{"code":2,"scene_ids":"k1"}'),
    (UPDATE, b'{"code":2,"scene_ids":[{},null,1e999,""]}'),
    (UPDATE, json.dumps({"code": 2, "scene_ids": ["x%d" % i for i in range(500)]}).encode()),
    (THING_UPDATE, b'{"thing_id":{"x":1},"product_id":"p","attribute":{}}'),
    (THING_UPDATE, b'{"thing_id":"1","product_id":"p","time":-5,"attribute":{}}'),
    (THING_UPDATE, b'{"thing_id":"1","product_id":"p","attribute":[1]}'),
    (THING_UPDATE, b"[" * 5000 + b"]" * 5000),
    (EXECUTE, b'{"scene_id":{"id":"k1"}}'),
    (EXECUTE, b'{"scene_id":""}'),
    (EXECUTE, b'{}'),
    (STATUS, b'{"gateway_online":"yes"}'),
    (STATUS, b"\xff\xfe"),
]

# The broker hands rilo only its five topics, so a message is hostile where
# rilo listens: one topic's request on another must do nothing there (an
# execute of k1, a report that starts k2).
K2_REPORT = {"mac": "00112233AABB", "thing_id": "310", "product_id": PLUG_PRODUCT, "time": 1,
             "attribute": {"switch": "1"}}
CROSSED = [(topic, json.dumps(payload).encode())
           for topic in (UPDATE, THING_UPDATE, STATUS) for payload in ({"scene_id": "k1"}, {"scene_id": 1})] + [
           (topic, json.dumps(K2_REPORT).encode()) for topic in (EXECUTE, UPDATE, STATUS)]


def test_hostile_messages_and_scenes_are_dropped(platform, gateway, make_rilo):
    rilo = started(make_rilo, platform, gateway)
    requests_before = len(platform.http_requests(path_prefix="/v2/scenes/scene/"))
    for topic, payload in HOSTILE + CROSSED:
        gateway.raw(topic, payload)
    # Still serving: the next good messages are handled. rilo handles them
    # in order, so any set of the messages before has come by now.
    gateway.execute("k1")
    gateway.wait_sets(301)
    assert rilo.running()
    assert len(gateway.sets_to(301)) == 1
    assert gateway.sets_to(302) == []
    wait_until(lambda: len(platform.http_requests(path_prefix="/v2/scenes/scene/")) - requests_before == 64,
               what="a bounded number of single scene requests")

    # A list with scenes of the wrong shape keeps only the good ones.
    platform.set_scenes([
        scene("g1", [timer(NEVER)], [switch_action(321)]),
        {"id": "b1", "name": "bad status", "status": "on", "triggers": []},
        {"id": "b2", "name": "bad enable", "triggers": [],
         "actions": {"list": [{"type": "scene_enable", "scene_id": "g1", "enable": "yes"}]}},
        {"id": "b3", "name": "bad cron", "triggers": [{"type": "timer", "parms": {"cron": ["0"]}}]},
        scene("g2", [timer("0 0 */0 * * ?")], [switch_action(322)]),
    ])
    gateway.scene_update(1)
    wait_until(lambda: rilo.stored_ids() == ["g1", "g2"], what="good scenes only")
    # A step of 0 is every value, as the engine always read it: noted once.
    rilo.wait_log("scene g2: cron \"0 0 */0 * * ?\" read leniently: step 0 read as every value")
    gateway.execute("g2")
    gateway.wait_sets(322)
    gateway.scene_update(1)
    rilo.wait_log("LoadScenesFromDB", count=3)
    assert rilo.log_count("scene g2: cron") == 1


def test_no_secret_reaches_the_log(platform, gateway, make_rilo):
    password = "link-password-7731"
    rilo = make_rilo(LINKGW_USERNAME="rilo", LINKGW_PASSWORD=password)
    platform.set_scenes(first_scenes())
    rilo.start()
    wait_until(lambda: rilo.stored_ids() == ["k1", "k2"], what="list stored")
    rilo.stop()
    text = rilo.log() + rilo.output()
    for secret in (gateway.token, gateway.device_key, password):
        assert secret not in text


def test_link_comes_back_after_the_broker_restarts(platform, tmp_path):
    """Reconnection about 5 s after the loss, the five subscriptions again,
    and a new configuration request."""
    port = free_port()
    conf = str(tmp_path / "mosquitto.conf")
    write_configuration(conf, configuration(port))
    broker = Mosquitto(conf, str(tmp_path / "mosquitto.out"))
    broker.start()
    assert wait_port(port, 10, broker.running)
    platform.set_scenes(first_scenes())
    peer = ScriptedGateway(port, platform.api_base, products.product_id("Zarni hub"))
    peer.token = scene_token(platform)
    rilo = Rilo(tmp_path / "rilo", port, platform.api_base, platform.ca_file)
    try:
        rilo.start()
        peer.wait_config_gets(1)
        rilo.wait_log("SepController Topic subscribed ")
        broker.stop()
        rilo.wait_log("SepController OnMQTTConnectLost")
        broker = Mosquitto(conf, str(tmp_path / "mosquitto2.out"))
        broker.start()
        assert wait_port(port, 10, broker.running)
        rilo.wait_log("SepController Topic subscribed ", count=2, timeout=20)
        peer.wait_config_gets(2, timeout=20)
        peer.execute("k1")
        peer.wait_sets(301)
        assert os.path.exists(rilo.db_file)
    finally:
        rilo.stop()
        peer.close()
        broker.stop()
