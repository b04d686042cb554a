"""Checks shared by the fault tests."""


def online(box, sn, timeout=60):
    return box.wait_subdevice_online(sn, timeout=timeout)


def last_request_seq(box):
    log = box.hub.requests()
    return log[-1]["seq"] if log else 0


def wait_first_report_of_new_run(box, device_id, since):
    """Waits for the restarted gateway to report the device: its online
    request after since, then a report after that. Reports of the run before
    are older than that request, so the platform's record and the gateway's
    answers are now of the new run."""
    online_request = box.platform.wait_received(topic="$3/%d" % device_id, since=since, timeout=90)
    box.platform.wait_received(topic="$6/%d" % device_id, since=online_request.seq, timeout=30)


def assert_platform_shows_hub_state(box, sn, nodes):
    """The gateway's answer to a read and its last reports both match the hub."""
    device = online(box, sn)
    for index, node in enumerate(nodes, start=1):
        box.wait_reported(device["device_id"], index, box.switch_state(node), timeout=30)
    values = box.datapoint_values(device["device_id"])
    assert [values[i] for i in range(1, len(nodes) + 1)] == [box.switch_state(n) for n in nodes]
