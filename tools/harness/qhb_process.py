"""qhb started as a process against the platform stand-in: its run folder,
settings, console and logs, for the system tests and the demo."""

import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

from tools.common.net import free_port
from tools.platform import products

SOURCE_DIR = os.environ.get("ZARNI_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
BINARY_DIR = os.environ.get("ZARNI_BINARY_DIR") or os.path.join(SOURCE_DIR, "build")
QHB = os.path.join(BINARY_DIR, "gateway", "process", "qhb")
# A cross build's programs run under the emulator its tests name (for
# example "/usr/bin/qemu-arm-static"); a native build's as they are.
EMULATOR = shlex.split(os.environ.get("ZARNI_EMULATOR", ""))


def program_command(program, *args):
    """The command line that runs one of the build's programs here."""
    return EMULATOR + [program] + list(args)


def wait_until(condition, timeout=10.0, step=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out waiting for %s" % what)


class Qhb:
    """One installation of qhb: app folder (conf, db, logs) and run folder."""

    def __init__(self, root, platform, mac="A1B2C3D4E5F6", extra_settings=None, tls=True):
        self.root = os.path.abspath(str(root))
        os.makedirs(self.root, exist_ok=True)
        self.app_dir = os.path.join(self.root, "app")
        self.conf_dir = os.path.join(self.app_dir, "conf")
        # The local broker drops root's privileges: its rules file must lie
        # where its own user can reach it, which a test's private folder is not.
        self.run_dir = tempfile.mkdtemp(prefix="qhb-run-", dir="/tmp")
        os.chmod(self.run_dir, 0o711)
        link = os.path.join(self.root, "run")
        if os.path.islink(link):
            os.unlink(link)
        os.symlink(self.run_dir, link)
        self.log_file = os.path.join(self.app_dir, "logs", "gateway.log")
        self.out_file = os.path.join(self.root, "qhb.out")
        self.platform = platform
        self.process = None
        self.ptp_port = free_port()
        os.makedirs(self.conf_dir, exist_ok=True)
        self.write_settings(extra_settings or {}, tls)
        self.write_user(mac)

    def write_settings(self, extra, tls=True):
        values = {
            "LogLevel": 3,
            "IsOfficial": "false",
            "APIHost": self.platform.api_base,
            "CMHost": "localhost" if tls else "127.0.0.1",
            "CMPort": self.platform.mqtt_tls_port if tls else self.platform.mqtt_port,
            "CMSSL": "true" if tls else "false",
            "TLSVerify": "true",
            "CACertFile": self.platform.ca_file,
            "PTPServerPort": self.ptp_port,
            "UseInner": 0,
        }
        values.update(extra)
        lines = ["[Application]"] + ["%s = %s" % (k, v) for k, v in values.items()]
        with open(os.path.join(self.conf_dir, "settings.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def write_user(self, mac):
        gateway = products.product(products.GATEWAY)
        certificate = products.certificate()
        values = {
            "ProductID": gateway["product_id"],
            "ProductKey": gateway["product_key"],
            "CertificationID": certificate["cid"],
            "CertificationKey": certificate["ckey"],
            "IfrName": "lo",
            "GatewayMac": mac,
            "DeviceSN": "SN-" + mac,
        }
        lines = ["[User]"] + ["%s = %s" % (k, v) for k, v in values.items()]
        with open(os.path.join(self.conf_dir, "user.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def settings_text(self):
        with open(os.path.join(self.conf_dir, "settings.ini")) as f:
            return f.read()

    def start(self):
        env = dict(os.environ, QHB_RUN_DIR=self.run_dir)
        out = open(self.out_file, "ab")
        self.process = subprocess.Popen(program_command(QHB, "-console", "-a", os.path.join(self.app_dir, "qhb")),
                                        stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT, env=env,
                                        start_new_session=True)
        out.close()
        return self

    def console(self, text):
        self.process.stdin.write(text.encode() + b"\n")
        self.process.stdin.flush()

    def rotated_logs(self):
        """The log's rotated files, oldest first: qhb moves a full
        "gateway.log" to "gateway.1.log" and each older one a number up."""
        folder = os.path.dirname(self.log_file)
        base, ext = os.path.splitext(os.path.basename(self.log_file))
        rotated = []
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            number = name[len(base) + 1:-len(ext)] if name.startswith(base + ".") and name.endswith(ext) else ""
            if number.isdigit():
                rotated.append((int(number), os.path.join(folder, name)))
        return [path for _, path in sorted(rotated, reverse=True)]

    def log(self):
        """The whole log of the run, its rotated files included, so that a
        line is not lost when the log turns over while a test waits."""
        text = []
        for path in self.rotated_logs() + [self.log_file]:
            try:
                with open(path, "r", errors="replace") as f:
                    text.append(f.read())
            except FileNotFoundError:
                pass
        return "".join(text)

    def log_count(self, text):
        return self.log().count(text)

    def wait_log(self, text, count=1, timeout=15):
        return wait_until(lambda: self.log_count(text) >= count, timeout, what="%r x%d in the log" % (text, count))

    def working_pids(self):
        """The processes of qhb's session other than the supervisor."""
        if not self.process:
            return []
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == self.process.pid:
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    argv = f.read().split(b"\0")
                program = argv[len(EMULATOR)] if len(argv) > len(EMULATOR) else b""
            except OSError:
                continue
            if int(fields[1]) == self.process.pid and program == QHB.encode():
                pids.append(int(entry))
        return pids

    def working_pid(self, timeout=10):
        return wait_until(lambda: (self.working_pids() or [None])[0], timeout, what="the working process")

    def broker_pid(self):
        try:
            with open(os.path.join(self.run_dir, "zarni_mosquitto.pid")) as f:
                return int(f.read().strip() or 0)
        except (OSError, ValueError):
            return 0

    def stop(self, timeout=20):
        """Console "u" first; whatever is left is killed."""
        if not self.process:
            return None
        if self.process.poll() is None:
            try:
                self.console("u")
            except OSError:
                pass
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                pass
        for pid in [self.process.pid] + self.working_pids():
            try:
                os.killpg(pid, signal.SIGKILL) if pid == self.process.pid else os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        broker = self.broker_pid()
        if broker:
            try:
                with open("/proc/%d/cmdline" % broker, "rb") as f:
                    ours = self.run_dir.encode() in f.read()
                if ours:
                    os.kill(broker, signal.SIGKILL)
            except OSError:
                pass
        code = self.process.wait(5)
        if self.process.stdin:
            self.process.stdin.close()
        self.process = None
        return code

    def remove(self):
        """Drops the run folder, which lies outside the test's own."""
        daemon_log = os.path.join(self.run_dir, "zarni_daemon.log")
        if os.path.exists(daemon_log):
            shutil.copy(daemon_log, os.path.join(self.root, "zarni_daemon.log"))
        shutil.rmtree(self.run_dir, ignore_errors=True)
