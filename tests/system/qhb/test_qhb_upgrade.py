"""The upgrade marker: a completed upgrade to version 5 becomes the software
version, is written into settings.ini and is reported once online."""

import os

from tools.harness.qhb_process import wait_until


def test_completed_upgrade_is_recorded_and_reported(platform, make_qhb):
    gateway = make_qhb(mac="E1B2C3D4E5F6")
    with open(os.path.join(gateway.run_dir, "upgradeinfo.ini"), "w") as f:
        f.write("[QHB]\nUpgradeState = 1\nTargetVersion = 5\n")
    gateway.start()
    platform.wait_online(mac="E1B2C3D4E5F6", timeout=30)
    assert "FirmwareVer = 5" in gateway.settings_text()
    gateway.wait_log("Need Report Version Upgrade,old ver:3;new ver:5")
    device = wait_until(lambda: (lambda d: d if d["upgrade_reports"] else None)(
        platform.device(mac="E1B2C3D4E5F6")), timeout=20, what="the upgrade report")
    assert device["software_version"] == 5

    # Reported once: a restart with the same marker has nothing to report.
    gateway.stop()
    gateway.start()
    gateway.wait_log("Device Online Suc", count=2, timeout=30)
    assert gateway.log_count("Need Report Version Upgrade") == 1
    assert len(platform.device(mac="E1B2C3D4E5F6")["upgrade_reports"]) == 1
