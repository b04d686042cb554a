"""Test certificates: a CA and a server certificate for localhost and
127.0.0.1, made with the openssl command line once per folder and kept, so
that a peer configured with the CA keeps trusting a server that restarts.
On request also what a test of refusals needs: a second CA that signed
nothing here, and a certificate of the first CA for another host name.

As a program (the C++ tests run it):
    python3 -m tools.common.certificates DIR [--refusal-cases]
"""

import argparse
import os
import sys

from tools.common.process import run_checked

OPENSSL = "openssl"
SUBJECT = "/O=Zarni test platform/CN="
CURVE = ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"]
SERVER_NAMES = "DNS:localhost,IP:127.0.0.1"
OTHER_HOST = "DNS:elsewhere.example"


class CertificateError(RuntimeError):
    pass


def _run(args) -> None:
    run_checked(args, CertificateError)


class TestCertificates:
    __test__ = False

    def __init__(self, directory: str, refusal_cases: bool = False):
        self.directory = directory
        self.refusal_cases = refusal_cases
        self.ca_file = self.path("ca.crt")
        self.ca_key = self.path("ca.key")
        self.cert_file = self.path("server.crt")
        self.key_file = self.path("server.key")

    def path(self, name: str) -> str:
        return os.path.join(self.directory, name)

    def _wanted(self):
        names = ["ca", "server"] + (["other_ca", "wrong_host"] if self.refusal_cases else [])
        return [self.path(name + ending) for name in names for ending in (".crt", ".key")]

    def ensure(self) -> None:
        if all(os.path.exists(p) for p in self._wanted()):
            return
        os.makedirs(self.directory, exist_ok=True)
        os.chmod(self.directory, 0o700)
        self._make_ca("ca", "Zarni Test Platform CA")
        self._make_server("server", "localhost", SERVER_NAMES)
        if self.refusal_cases:
            self._make_ca("other_ca", "Zarni other test CA")
            self._make_server("wrong_host", "elsewhere.example", OTHER_HOST)

    def _make_ca(self, name: str, common_name: str) -> None:
        key = self.path(name + ".key")
        _run([OPENSSL, "genpkey", *CURVE, "-out", key])
        _run([OPENSSL, "req", "-x509", "-new", "-key", key, "-sha256", "-days", "3650",
              "-subj", SUBJECT + common_name,
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign",
              "-out", self.path(name + ".crt")])

    def _make_server(self, name: str, common_name: str, alt_names: str) -> None:
        ext = self.path(name + ".ext")
        with open(ext, "w", encoding="ascii") as f:
            f.write("basicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=%s\n"
                    "subjectKeyIdentifier=hash\n"
                    "authorityKeyIdentifier=keyid,issuer\n" % alt_names)
        key = self.path(name + ".key")
        csr = self.path(name + ".csr")
        _run([OPENSSL, "genpkey", *CURVE, "-out", key])
        _run([OPENSSL, "req", "-new", "-key", key, "-subj", SUBJECT + common_name, "-out", csr])
        _run([OPENSSL, "x509", "-req", "-in", csr, "-CA", self.ca_file, "-CAkey", self.ca_key,
              "-CAcreateserial", "-days", "825", "-sha256", "-extfile", ext, "-out", self.path(name + ".crt")])
        for path in (csr, ext):
            os.unlink(path)


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("directory")
    parser.add_argument("--refusal-cases", action="store_true",
                        help="also other_ca.crt and wrong_host.crt (for another host name)")
    args = parser.parse_args(argv)
    try:
        TestCertificates(args.directory, args.refusal_cases).ensure()
    except (CertificateError, OSError) as exc:
        print("certificates: %s" % exc, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
