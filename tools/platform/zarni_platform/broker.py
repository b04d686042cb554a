"""The platform's MQTT broker: a mosquitto child with a plain and a TLS listener
on the loopback address, a test CA with a server certificate for
localhost/127.0.0.1, and a password file holding exactly the credentials the
catalog allows (devices) plus the platform's own service login.

mosquitto has no plugin interface here, so credentials are checked by its
password file: it is regenerated with mosquitto_passwd and mosquitto is sent
SIGHUP whenever the catalog gains a product or a certificate.
"""

import os
import secrets
import signal
import time
from typing import Dict

from tools.common import net
from tools.common.certificates import TestCertificates
from tools.common.mosquitto import Mosquitto, configuration, write_configuration
from tools.common.process import run_checked

from .catalog import PLATFORM_USER

MOSQUITTO_PASSWD = "/usr/bin/mosquitto_passwd"


class BrokerError(RuntimeError):
    pass


class Broker:
    def __init__(self, work_dir: str, certificates: TestCertificates, plain_port: int = 0, tls_port: int = 0):
        self.work_dir = work_dir
        self.certificates = certificates
        self._wanted = (plain_port, tls_port)
        self.plain_port = 0
        self.tls_port = 0
        self.platform_password = secrets.token_hex(16)
        self.conf_file = os.path.join(work_dir, "mosquitto.conf")
        self.passwd_file = os.path.join(work_dir, "mosquitto.passwd")
        self.log_file = os.path.join(work_dir, "mosquitto.log")
        self._stderr_file = os.path.join(work_dir, "mosquitto.stderr")
        self._mosquitto = Mosquitto(self.conf_file, self._stderr_file)

    @property
    def pid(self):
        return self._mosquitto.pid

    def write_credentials(self, credentials: Dict[str, str]) -> None:
        """Writes name:password lines and lets mosquitto_passwd hash them in place
        before the file takes the place of the live one."""
        entries = dict(credentials)
        entries[PLATFORM_USER] = self.platform_password
        tmp = self.passwd_file + ".new"
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            for name, password in sorted(entries.items()):
                f.write("%s:%s\n" % (name, password))
        try:
            run_checked([MOSQUITTO_PASSWD, "-U", tmp], BrokerError)
        except BrokerError:
            os.unlink(tmp)
            raise
        os.replace(tmp, self.passwd_file)

    def _write_config(self) -> None:
        cert = self.certificates
        write_configuration(self.conf_file, configuration(
            self.plain_port, self.tls_port, cert.ca_file, cert.cert_file, cert.key_file, self.passwd_file,
            self.log_file))

    def start(self, credentials: Dict[str, str]) -> None:
        self.certificates.ensure()
        self.write_credentials(credentials)
        attempts = 1 if all(self._wanted) else 3
        for _ in range(attempts):
            self.plain_port = self._wanted[0] or net.free_port()
            self.tls_port = self._wanted[1] or net.free_port()
            if self._start_once():
                return
        raise BrokerError("mosquitto did not start: %s" % self._failure_text())

    def _start_once(self) -> bool:
        self._write_config()
        self._mosquitto.start()
        alive = self._mosquitto.running
        if net.wait_port(self.plain_port, 10, alive) and net.wait_port(self.tls_port, 10, alive):
            return True
        self.stop()
        return False

    def _failure_text(self) -> str:
        texts = []
        for path in (self._stderr_file, self.log_file):
            try:
                with open(path, "r", encoding="utf-8", errors="replace") as f:
                    texts.append(f.read()[-2000:])
            except OSError:
                pass
        return " | ".join(t.strip() for t in texts if t.strip())

    def _reload_count(self) -> int:
        try:
            with open(self.log_file, "r", encoding="utf-8", errors="replace") as f:
                return f.read().count("Reloading config")
        except OSError:
            return 0

    def update_credentials(self, credentials: Dict[str, str]) -> None:
        self.write_credentials(credentials)
        if not self._mosquitto.running():
            return
        before = self._reload_count()
        self._mosquitto.signal(signal.SIGHUP)
        # A login right after this call must already meet the new file.
        deadline = time.monotonic() + 5
        while self._reload_count() <= before and time.monotonic() < deadline:
            time.sleep(0.02)

    def running(self) -> bool:
        return self._mosquitto.running()

    def stop(self) -> None:
        self._mosquitto.stop()
