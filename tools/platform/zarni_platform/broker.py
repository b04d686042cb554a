"""The platform's MQTT broker: a mosquitto child with a plain and a TLS listener
on the loopback address, a test CA with a server certificate for
localhost/127.0.0.1, and a password file holding exactly the credentials the
catalog allows (devices) plus the platform's own service login.

mosquitto has no plugin interface here, so credentials are checked by its
password file: it is regenerated with mosquitto_passwd and mosquitto is sent
SIGHUP whenever the catalog gains a product or a certificate.
"""

import ctypes
import os
import pwd
import secrets
import signal
import subprocess
import time
from typing import Dict, Optional

from . import net
from .catalog import PLATFORM_USER

MOSQUITTO = "/usr/sbin/mosquitto"
MOSQUITTO_PASSWD = "/usr/bin/mosquitto_passwd"
OPENSSL = "openssl"
_PR_SET_PDEATHSIG = 1


class BrokerError(RuntimeError):
    pass


def _die_with_parent() -> None:
    # A stand-in killed without a chance to clean up must not leave its broker behind.
    # The signal follows the thread that started the broker, so start it from one that lives as long.
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def _run(args, cwd=None) -> None:
    proc = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    if proc.returncode != 0:
        raise BrokerError("%s failed: %s" % (" ".join(args[:2]), proc.stdout.decode(errors="replace")))


class TestCertificates:
    """CA and server certificate, made once per work dir and kept across restarts
    so that a device configured with the CA file keeps trusting the broker."""

    def __init__(self, directory: str):
        self.directory = directory
        self.ca_file = os.path.join(directory, "ca.crt")
        self.ca_key = os.path.join(directory, "ca.key")
        self.cert_file = os.path.join(directory, "server.crt")
        self.key_file = os.path.join(directory, "server.key")

    def ensure(self) -> None:
        if all(os.path.exists(p) for p in (self.ca_file, self.ca_key, self.cert_file, self.key_file)):
            return
        os.makedirs(self.directory, exist_ok=True)
        os.chmod(self.directory, 0o700)
        ext = os.path.join(self.directory, "server.ext")
        with open(ext, "w", encoding="ascii") as f:
            f.write("basicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                    "subjectKeyIdentifier=hash\n"
                    "authorityKeyIdentifier=keyid,issuer\n")
        curve = ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"]
        _run([OPENSSL, "genpkey", *curve, "-out", self.ca_key])
        _run([OPENSSL, "req", "-x509", "-new", "-key", self.ca_key, "-sha256", "-days", "3650",
              "-subj", "/O=Zarni test platform/CN=Zarni Test Platform CA",
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign",
              "-out", self.ca_file])
        csr = os.path.join(self.directory, "server.csr")
        _run([OPENSSL, "genpkey", *curve, "-out", self.key_file])
        _run([OPENSSL, "req", "-new", "-key", self.key_file, "-subj", "/O=Zarni test platform/CN=localhost",
              "-out", csr])
        _run([OPENSSL, "x509", "-req", "-in", csr, "-CA", self.ca_file, "-CAkey", self.ca_key,
              "-CAcreateserial", "-days", "825", "-sha256", "-extfile", ext, "-out", self.cert_file])
        for path in (csr, ext):
            os.unlink(path)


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
        self._proc: Optional[subprocess.Popen] = None

    @property
    def pid(self) -> Optional[int]:
        return self._proc.pid if self._proc else None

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
            _run([MOSQUITTO_PASSWD, "-U", tmp])
        except BrokerError:
            os.unlink(tmp)
            raise
        os.replace(tmp, self.passwd_file)

    def _write_config(self) -> None:
        user = pwd.getpwuid(os.geteuid()).pw_name
        cert = self.certificates
        with open(self.conf_file, "w", encoding="utf-8") as f:
            f.write("per_listener_settings false\n"
                    "allow_anonymous false\n"
                    "password_file %s\n"
                    "persistence false\n"
                    "user %s\n"
                    "log_dest file %s\n"
                    "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
                    "connection_messages true\n"
                    "listener %d 127.0.0.1\n"
                    "listener %d 127.0.0.1\n"
                    "cafile %s\ncertfile %s\nkeyfile %s\n"
                    % (self.passwd_file, user, self.log_file, self.plain_port, self.tls_port,
                       cert.ca_file, cert.cert_file, cert.key_file))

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
        with open(self._stderr_file, "wb") as err:
            self._proc = subprocess.Popen([MOSQUITTO, "-c", self.conf_file], stdin=subprocess.DEVNULL,
                                          stdout=err, stderr=err, preexec_fn=_die_with_parent)
        alive = lambda: self._proc.poll() is None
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
        if not self._proc or self._proc.poll() is not None:
            return
        before = self._reload_count()
        self._proc.send_signal(signal.SIGHUP)
        # A login right after this call must already meet the new file.
        deadline = time.monotonic() + 5
        while self._reload_count() <= before and time.monotonic() < deadline:
            time.sleep(0.02)

    def running(self) -> bool:
        return self._proc is not None and self._proc.poll() is None

    def stop(self) -> None:
        proc, self._proc = self._proc, None
        if proc is None:
            return
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(5)
