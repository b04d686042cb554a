"""The cloud platform unreachable for a minute while the hub's switches
change: once it is back the gateway is online again under its identity and
the platform shows the hub's true state. A file of its own, for its minute."""

import time

from faults_support import assert_platform_shows_hub_state, online
from tools.harness.zarni_system import Platform, System

THREE_GANG_SN = "00124B001CD50003"
THREE_GANG_NODES = ("104", "105", "106")


def test_cloud_broker_down_for_a_minute(tmp_path):
    cloud = Platform.start(tmp_path / "platform")
    ports = dict(mqtt_port=cloud.mqtt_port, mqtt_tls_port=cloud.mqtt_tls_port, https_port=cloud.https_port,
                 control_port=cloud.state["control_port"])
    with System(tmp_path / "box", cloud) as box:
        try:
            box.start()
            device = online(box, THREE_GANG_SN)
            box.wait_reported(device["device_id"], 1, False)
            cloud.stop()
            box.hub.press("104")
            box.hub.press("106")
            time.sleep(60)
            cloud = box.platform = box.qhb.platform = Platform.start(tmp_path / "platform", **ports)
            box.platform.wait_online(mac=box.mac, timeout=90)
            assert online(box, THREE_GANG_SN, timeout=90)["device_id"] == device["device_id"]
            assert_platform_shows_hub_state(box, THREE_GANG_SN, THREE_GANG_NODES)
        except BaseException:
            print(box.log_report())
            raise
        finally:
            box.stop()
            cloud.stop()
