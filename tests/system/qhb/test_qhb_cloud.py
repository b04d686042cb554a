"""qhb against the platform stand-in over TLS: activation, coming online with
the stored identity, reactivation for a new MAC, and the gateway's datapoints
set, read and probed from the cloud."""

import pytest

from tools.platform import products

MAC = "A1B2C3D4E5F6"


@pytest.fixture(scope="module")
def online(tmp_path_factory, platform):
    from tools.harness.qhb_process import Qhb
    gateway = Qhb(tmp_path_factory.mktemp("online"), platform, mac=MAC).start()
    try:
        device = platform.wait_online(mac=MAC, timeout=30)
        # Requests reach the gateway once it has subscribed them, after it
        # heard it is online: the second many-topic subscription.
        gateway.wait_log("Device Online Suc")
        gateway.wait_log("subscribe many topic succeed", count=2)
        yield gateway, device
    finally:
        gateway.stop()
        gateway.remove()


def test_first_start_activates_and_comes_online_over_tls(platform, online):
    gateway, device = online
    assert device["product_id"] == products.product_id(products.GATEWAY)
    assert device["serial"] == "SN-" + MAC
    assert device["activations"] == 1
    gateway.wait_log("Device Online Suc!code:0,deviceid:%d" % device["device_id"])
    assert gateway.log_count("ZarniGatewayCore not activated, activate device...") == 1
    # The device key and the platform token never reach the log in clear.
    log = gateway.log()
    assert device["device_key"] not in log
    assert "pXv7hJq2tLw9sKd4fYg8bNc1" not in log


def test_the_gateway_reports_its_template_datapoints_once_online(platform, online):
    gateway, device = online
    gateway.wait_log("got datapoint info", timeout=15)
    # The QR-code switch of the template goes up as soon as the template is in.
    reported = platform.wait_received(topic="$6/%d" % device["device_id"], timeout=15)
    assert reported.payload


@pytest.mark.parametrize("index,dp_type,value", [(2, 2, 1), (3, 6, "hall"), (1, 1, True)])
def test_cloud_set_is_applied_answered_and_reported(platform, online, index, dp_type, value):
    gateway, device = online
    since = platform.last_seq()
    answer = platform.send_set(device["device_id"], [{"index": index, "type": dp_type, "value": value}])
    assert answer["answered"] and answer["answer"]["result"] == 0
    platform.wait_received(topic="$6/%d" % device["device_id"], since=since, timeout=10)
    read = platform.send_read(device["device_id"])
    assert read["answered"] and read["answer"]["result"] == 0
    values = {dp["index"]: dp["value"] for dp in read["answer"]["datapoints"]}
    assert values[index] == value


def test_set_without_the_template_encoding_changes_nothing(platform, online):
    gateway, device = online
    before = platform.send_read(device["device_id"])["answer"]["datapoints"]
    answer = platform.send_set(device["device_id"], payload=bytes([0x40, 0x02, 0x00, 0x01, 0x07]))
    assert answer["answered"]
    gateway.wait_log("DataPoint format not supported!")
    assert platform.send_read(device["device_id"])["answer"]["datapoints"] == before


def test_probe_answers_every_datapoint(platform, online):
    gateway, device = online
    probe = platform.send_probe(device["device_id"])
    assert probe["answered"] and probe["answer"]["result"] == 0
    assert sorted(dp["index"] for dp in probe["answer"]["datapoints"]) == [1, 2, 3]


def test_kick_off_and_cloud_time_events_are_taken(platform, online):
    gateway, device = online
    platform.kick_off(device["device_id"])
    gateway.wait_log("CLOUD SYS EVENT KICK_OFF deviceid:%d" % device["device_id"])
    platform.send_time({"year": 2030, "month": 1, "day": 2, "weekday": 3, "hour": 3, "minute": 4, "second": 5, "tz": 0})
    gateway.wait_log("2030-01-02 03:04:05|")


def test_restart_comes_online_with_the_stored_identity(platform, make_qhb):
    gateway = make_qhb(mac="B1B2C3D4E5F6").start()
    first = platform.wait_online(mac="B1B2C3D4E5F6", timeout=30)
    gateway.stop()
    gateway.start()
    gateway.wait_log("ZarniGatewayCore activated, id: %d, connecting..." % first["device_id"], timeout=30)
    again = platform.wait_online(mac="B1B2C3D4E5F6", timeout=30)
    assert again["device_id"] == first["device_id"]
    assert again["activations"] == 1


def test_a_changed_gateway_mac_activates_again(platform, make_qhb):
    gateway = make_qhb(mac="C1B2C3D4E5F6").start()
    first = platform.wait_online(mac="C1B2C3D4E5F6", timeout=30)
    gateway.stop()
    gateway.write_user("C1B2C3D4E5F7")
    gateway.start()
    second = platform.wait_online(mac="C1B2C3D4E5F7", timeout=30)
    assert second["device_id"] != first["device_id"]
    assert "Gateway user mac C1B2C3D4E5F7 is not equal to db mac C1B2C3D4E5F6 , need reactivate" in gateway.log()
