"""The gateway's online status at the scene engine follows its link to the
cloud: offline, retained, while the platform is away; online again once the
gateway is back. A file of its own, for its platform's outage."""

from tests.system.scene_link.scene_link_support import start_online_gateway
from tools.harness.scene_engine_peer import SceneEnginePeer
from tools.platform.zarni_platform.client_api import PlatformStandin

GATEWAY_MAC = "5CE1B2C3D4E8"


def test_online_and_offline_at_the_platform_reach_the_engine(tmp_path):
    cloud = PlatformStandin.start(tmp_path / "platform")
    ports = dict(mqtt_port=cloud.mqtt_port, mqtt_tls_port=cloud.mqtt_tls_port, https_port=cloud.https_port,
                 control_port=cloud.state["control_port"])
    qhb = None
    engine = None
    try:
        qhb = start_online_gateway(tmp_path / "qhb", cloud, GATEWAY_MAC)
        engine = SceneEnginePeer(qhb.ptp_port)
        engine.wait_online(True)
        cloud.stop()
        engine.wait_online(False, timeout=30)
        late = SceneEnginePeer(qhb.ptp_port, client_id="late-scene-engine")
        try:
            assert late.wait_statuses(1)[0] == {"online": False, "retained": True}
        finally:
            late.close()
        cloud = PlatformStandin.start(tmp_path / "platform", **ports)
        cloud.wait_online(mac=GATEWAY_MAC, timeout=60)
        engine.wait_online(True, timeout=30)
        assert engine.statuses[-1]["online"]
    finally:
        if engine:
            engine.close()
        if qhb:
            qhb.stop()
            qhb.remove()
        cloud.stop()
