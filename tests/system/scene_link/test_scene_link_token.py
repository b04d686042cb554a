"""The scene token kept fresh by qhb with short-lived tokens from the
platform: renewed by a full request once less than 600 s remain, a failed
renewal tried again on the next 5-s tick, each new token handed to the
scene engine as a retained configuration result. A file of its own, for its
platform's short token lifetime."""

import pytest

from tools.harness.scene_engine_peer import SceneEnginePeer

GATEWAY_MAC = "5CE1B2C3D4E7"
LIFETIME = 605


@pytest.fixture(scope="module", autouse=True)
def short_tokens(platform):
    platform.call("scene_token_lifetime", seconds=LIFETIME)


def auth_statuses(platform):
    return [r["status"] for r in platform.http_requests("/v2/mqtt/certificate-auth")]


def test_token_is_renewed_below_600_seconds_and_a_failed_renewal_is_retried(platform, gateway, engine):
    qhb, _ = gateway
    first, renewed = engine.wait_token_results(2, timeout=30)[:2]
    assert first["token"] != renewed["token"]
    assert first["expire_in"] == renewed["expire_in"] == str(LIFETIME)
    # A full request each time: no refresh before 5400 s.
    assert platform.http_requests("/v2/mqtt/certificate-refresh-token") == []

    platform.http_fault("status", path="/v2/mqtt/certificate-auth", status=500, count=1)
    qhb.wait_log("SEP E_EVENT_GOT_PRODUCT_SCENE_ACCESS_TOKEN failed -1", timeout=30)
    held = len(engine.wait_token_results(1))
    after_failure = engine.wait_token_results(held + 1, timeout=20)[-1]
    statuses = auth_statuses(platform)
    assert 500 in statuses and statuses[-1] == 200
    assert statuses.index(500) < len(statuses) - 1

    # The engine's copy opens the scene API; a late one gets the newest.
    status, _ = engine.fetch_scene_list(platform.ca_file)
    assert status == 200
    late = SceneEnginePeer(qhb.ptp_port, client_id="late-scene-engine")
    try:
        kept = late.wait_results(1)[0]
        assert kept["retained"]
        newest = kept["payload"]["token"]
        assert newest in [r["payload"].get("token") for r in engine.results[held:]]
    finally:
        late.close()
    assert after_failure["token"] not in qhb.log()
