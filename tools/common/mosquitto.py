"""A test broker: mosquitto on loopback ports, a plain listener and, with
certificates, a TLS one, as a child process that ends with the thread that
started it.

As a program (the C++ tests run it) it writes DIR/mosquitto.conf for an
anonymous broker and becomes mosquitto, so that its pid is the broker's:
    python3 -m tools.common.mosquitto --dir DIR --port N [--tls-port N --tls-dir DIR [--wrong-host]]
"""

import argparse
import ctypes
import os
import pwd
import signal
import subprocess
import sys
from typing import Optional

from tools.common.process import end_process

MOSQUITTO = "/usr/sbin/mosquitto"
_PR_SET_PDEATHSIG = 1


def die_with_parent() -> None:
    # A parent killed without a chance to clean up must not leave its broker behind.
    # The signal follows the thread that started the broker, so start it from one that lives as long.
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def configuration(port: int, tls_port: int = 0, ca_file: str = "", cert_file: str = "", key_file: str = "",
                  password_file: Optional[str] = None, log_file: Optional[str] = None, settings=()) -> str:
    """The text of mosquitto.conf; anonymous logins unless a password file is given."""
    # As root, mosquitto would drop to its own user, which cannot read a test's private files.
    lines = ["per_listener_settings false",
             "allow_anonymous %s" % ("false" if password_file else "true"),
             "persistence false",
             "user %s" % pwd.getpwuid(os.geteuid()).pw_name]
    if password_file:
        lines.append("password_file %s" % password_file)
    if log_file:
        lines += ["log_dest file %s" % log_file, "log_type error", "log_type warning", "log_type notice",
                  "log_type information", "connection_messages true"]
    lines += list(settings)
    lines.append("listener %d 127.0.0.1" % port)
    if tls_port:
        lines += ["listener %d 127.0.0.1" % tls_port, "cafile %s" % ca_file, "certfile %s" % cert_file,
                  "keyfile %s" % key_file]
    return "\n".join(lines) + "\n"


def write_configuration(path: str, text: str) -> None:
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class Mosquitto:
    """mosquitto as a child, on the configuration file given."""

    def __init__(self, conf_file: str, output_file: str):
        self.conf_file = conf_file
        self.output_file = output_file
        self._proc: Optional[subprocess.Popen] = None

    @property
    def pid(self) -> Optional[int]:
        return self._proc.pid if self._proc else None

    def start(self) -> None:
        with open(self.output_file, "wb") as out:
            self._proc = subprocess.Popen([MOSQUITTO, "-c", self.conf_file], stdin=subprocess.DEVNULL,
                                          stdout=out, stderr=out, preexec_fn=die_with_parent)

    def running(self) -> bool:
        return self._proc is not None and self._proc.poll() is None

    def signal(self, sig: int) -> None:
        if self.running():
            self._proc.send_signal(sig)

    def stop(self) -> None:
        proc, self._proc = self._proc, None
        if proc is not None:
            end_process(proc, 5)


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", required=True, help="where mosquitto.conf is written")
    parser.add_argument("--port", type=int, required=True, help="plain listener")
    parser.add_argument("--tls-port", type=int, default=0, help="TLS listener")
    parser.add_argument("--tls-dir", help="certificates made by certificates.py")
    parser.add_argument("--wrong-host", action="store_true",
                        help="serve the certificate for another host name (made with --refusal-cases)")
    parser.add_argument("--setting", action="append", default=[],
                        help="a further line of mosquitto.conf, such as \"set_tcp_nodelay true\"")
    args = parser.parse_args(argv)
    if args.tls_port and not args.tls_dir:
        parser.error("--tls-port needs --tls-dir")
    server = os.path.join(args.tls_dir or "", "wrong_host" if args.wrong_host else "server")
    conf = os.path.join(args.dir, "mosquitto.conf")
    write_configuration(conf, configuration(args.port, args.tls_port, os.path.join(args.tls_dir or "", "ca.crt"),
                                            server + ".crt", server + ".key", settings=args.setting))
    os.execv(MOSQUITTO, [MOSQUITTO, "-c", conf])
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
