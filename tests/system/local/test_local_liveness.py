"""Connections qhb gives up on: an app that never answers CONNECT, and one
that stops answering PINGREQ; each comes back when it advertises again."""

from tools.harness.qhb_process import wait_until


def set_option(apps, app, **changes):
    with apps.cond:
        for name, value in changes.items():
            setattr(app.options, name, value)


def test_lost_connack_and_lost_keep_alive_drop_the_connection_until_the_app_is_back(hub, apps):
    silent = hub.add_app(answer_connect=False)
    silent.start_discovery()
    mute = hub.session_app()
    pairing = mute.link().pairing
    set_option(apps, mute, answer_ping=False)
    first_pings = len([r for r in mute.records() if r.get("ignored", "") and "PINGREQ" in r["ignored"]])

    # Ten seconds without CONNACK drop the half-made connection; the app's
    # next ADVERTISE makes a new one, and once it answers, it is connected.
    hub.qhb.wait_log("remove connect overtime gateway", timeout=30)
    assert "127.0.0.1:%d" % silent.port in hub.qhb.log()
    set_option(apps, silent, answer_connect=True)
    silent.wait_info(timeout=30)
    silent.stop_discovery()

    # 75 s after its last PINGRESP the app is taken for dead.
    hub.qhb.wait_log("remove dead gateway", timeout=120)
    dead_line = [line for line in hub.qhb.log().splitlines() if "remove dead gateway" in line][-1]
    assert dead_line.endswith("127.0.0.1:%d" % mute.port)
    ignored = [r for r in mute.records() if r.get("ignored", "") and "PINGREQ" in r["ignored"]]
    assert len(ignored) > first_pings

    # Back: it advertises, is connected again and opens a session with the
    # pairing it kept.
    set_option(apps, mute, answer_ping=True)
    since = apps.seq
    mute.start_discovery()
    wait_until(lambda: any(r["packet"] and r["packet"].get("type") == "CONNECT"
                           for r in mute.records(since) if r.get("packet")), 30, what="a new CONNECT")
    mute.stop_discovery()
    mute.wait_info(timeout=30)
    assert mute.open_session(pairing=pairing)["form"] == "strong"
    assert mute.get_datapoints()["result"] == 0
