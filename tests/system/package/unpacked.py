"""The Debian package unpacked into a folder of its own and its programs
started as their systemd units start them: the unit's own ExecStart and
Environment lines with every absolute path moved under that folder, the
unit's runtime, state and logs directories made as systemd makes them, a
clean environment, the unit's umask, and the service user, which is never
root (a test run as root runs them as "nobody")."""

import glob
import os
import pwd
import grp
import re
import shlex
import shutil
import signal
import subprocess
import tempfile

from tools.harness.qhb_process import BINARY_DIR, EMULATOR, SOURCE_DIR, wait_until


def build_package(out_dir):
    """Builds the package from the build tree as scripts/package does; its path.
    A cross build's package is scripts/package's own, which reads its Depends
    off the target's libraries."""
    arch = os.environ.get("ZARNI_PACKAGE_ARCH")
    if arch:
        # Its standard output is the package's path alone; the build's
        # warnings go to standard error.
        proc = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "package"), "--arch", arch],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert proc.returncode == 0, proc.stderr.decode(errors="replace")
        os.makedirs(str(out_dir), exist_ok=True)
        shutil.copy(proc.stdout.decode().strip(), str(out_dir))
    else:
        proc = subprocess.run(["fakeroot", "cpack", "-G", "DEB", "-B", str(out_dir)], cwd=BINARY_DIR,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        assert proc.returncode == 0, proc.stdout.decode(errors="replace")
    debs = glob.glob(os.path.join(str(out_dir), "*.deb"))
    assert len(debs) == 1, debs
    return debs[0]


def service_account():
    """(uid, gid) the programs run as: this user, or nobody for root."""
    if os.geteuid() != 0:
        return os.geteuid(), os.getegid()
    return pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid


def read_unit(path):
    """The [Service] section: {key: [values in order]}."""
    service = {}
    section = None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line
                continue
            key, _, value = line.partition("=")
            if section == "[Service]":
                service.setdefault(key, []).append(value)
    return service


def set_ini(text, section, values):
    """text with the keys of one section set: a key's line is replaced
    where it stands (a second line would make a two-line value), a missing
    key is added at the end of the section."""
    lines = text.splitlines()
    start = lines.index("[%s]" % section) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("[")), len(lines))
    for key, value in values.items():
        line = "%s = %s" % (key, value)
        found = [i for i in range(start, end) if re.match(r"\s*%s\s*=" % re.escape(key), lines[i])]
        if found:
            lines[found[0]] = line
        else:
            lines.insert(end, line)
            end += 1
    return "\n".join(lines) + "\n"


class Unpacked:
    """The package's files under root; its units started from there."""

    # The folders each unit may write: those of its directives, and the
    # configuration folder of qhb, which rewrites its settings.
    WRITABLE = ("run/zarni", "var/lib/zarni", "var/log/zarni", "etc/zarni")

    def __init__(self, deb):
        # A folder that the service user can reach, as a test's own is not.
        self.root = tempfile.mkdtemp(prefix="zarni-root-", dir="/tmp")
        os.chmod(self.root, 0o755)
        subprocess.run(["dpkg-deb", "-x", deb, self.root], check=True)
        listing = subprocess.run(["dpkg-deb", "-c", deb], check=True, stdout=subprocess.PIPE).stdout.decode()
        self.packaged = {line.split()[-1][2:] for line in listing.splitlines() if not line.startswith("d")}
        self.uid, self.gid = service_account()
        self.processes = []
        # As the maintainer script leaves them: the configuration folder and
        # the two INI files writable by the service user's group.
        etc = self.path("/etc/zarni")
        os.chown(etc, 0 if os.geteuid() == 0 else self.uid, self.gid)
        os.chmod(etc, 0o770)
        for name in ("settings.ini", "user.ini"):
            os.chown(os.path.join(etc, name), 0 if os.geteuid() == 0 else self.uid, self.gid)
            os.chmod(os.path.join(etc, name), 0o660)

    def path(self, absolute):
        return os.path.join(self.root, absolute.lstrip("/"))

    def unit(self, name):
        return read_unit(self.path("/lib/systemd/system/%s.service" % name))

    def _moved(self, text):
        """An argument or variable value with its absolute path moved under root."""
        if text.startswith("/"):
            return self.path(text)
        key, sep, value = text.partition("=")
        if sep and value.startswith("/"):
            return key + "=" + self.path(value)
        return text

    def make_directories(self, unit):
        """Runtime, state and logs directories, as systemd makes them for the unit."""
        for directive, base in (("RuntimeDirectory", "/run"), ("StateDirectory", "/var/lib"),
                                ("LogsDirectory", "/var/log")):
            mode = int(unit.get(directive + "Mode", ["0755"])[-1], 8)
            for value in unit.get(directive, []):
                for name in value.split():
                    folder = self.path(os.path.join(base, name))
                    os.makedirs(folder, exist_ok=True)
                    os.chown(folder, self.uid, self.gid)
                    os.chmod(folder, mode)

    def command(self, name):
        """(argv, environment) of a unit, moved under root."""
        unit = self.unit(name)
        (exec_start,) = unit["ExecStart"]
        argv = [self._moved(arg) for arg in shlex.split(exec_start)]
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "LANG": "C.UTF-8"}
        for line in unit.get("Environment", []):
            for assignment in shlex.split(line):
                key, _, value = self._moved(assignment).partition("=")
                env[key] = value
        return argv, env, unit

    def start(self, name, extra_args=(), log=None):
        argv, env, unit = self.command(name)
        self.make_directories(unit)
        umask = int(unit.get("UMask", ["0022"])[-1], 8)
        out = open(log or self.path("/%s.out" % name), "ab")
        drop = {}
        if os.geteuid() == 0:
            drop = {"user": self.uid, "group": self.gid, "extra_groups": []}
        # systemd starts a unit in "/": here that is the root of the package.
        process = subprocess.Popen(EMULATOR + argv + list(extra_args), env=env, cwd=self.root, umask=umask,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True, **drop)
        out.close()
        self.processes.append(process)
        return process

    def stop(self, process, timeout=20):
        """SIGTERM to the unit's processes, as systemd stops a unit; the
        main process's exit status once every process of the unit is gone."""
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        status = process.wait(timeout)
        wait_until(lambda: not session_members(process.pid), timeout,
                   what="the processes of session %d gone" % process.pid)
        return status

    def pids_naming_root(self):
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if self.root.encode() in f.read():
                        pids.append(int(entry))
            except OSError:
                continue
        return pids

    def written(self):
        """Files under root that the package did not bring."""
        found = set()
        for folder, _dirs, files in os.walk(self.root):
            for name in files:
                found.add(os.path.relpath(os.path.join(folder, name), self.root))
        return found - self.packaged

    LOGS = ("qhb.out", "tarvomelora.out", "rilo.out", "run/zarni/qhb/zarni_daemon.log",
            "var/log/zarni/logs/gateway.log", "var/log/zarni/rilo.log")

    def log_report(self, tail=20000):
        texts = []
        for name in self.LOGS:
            try:
                with open(self.path(name), errors="replace") as f:
                    texts.append("---- %s ----\n%s" % (name, f.read()[-tail:]))
            except OSError:
                pass
        return "\n".join(texts) + "\n"

    def remove(self):
        for process in self.processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        # Whatever is left, in any session, that names a file under root.
        for pid in self.pids_naming_root():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.root, ignore_errors=True)


def owner_of(pid):
    """The real and effective user ids of a process."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Uid:"):
                real, effective = line.split()[1:3]
                return int(real), int(effective)
    raise AssertionError("no Uid line for %d" % pid)


def _processes():
    """(pid, state, parent, session) of every process."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        yield int(entry), fields[0], int(fields[1]), int(fields[3])


def children_of(pid):
    return [child for child, _state, parent, _session in _processes() if parent == pid]


def session_members(session):
    """The live processes of a session; an ended one waiting to be reaped is gone."""
    return [pid for pid, state, _parent, member_of in _processes() if member_of == session and state != "Z"]


def box_interface():
    """(name, MAC without separators) of the first "eth" interface with a
    hardware address, as both programs look for one; None without."""
    for name in sorted(os.listdir("/sys/class/net")):
        if not name.startswith("eth"):
            continue
        try:
            with open("/sys/class/net/%s/address" % name) as f:
                mac = f.read().strip().replace(":", "").upper()
        except OSError:
            continue
        if mac and mac != "000000000000":
            return name, mac
    return None


__all__ = ["Unpacked", "build_package", "box_interface", "children_of", "owner_of", "set_ini", "wait_until"]
