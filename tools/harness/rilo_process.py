"""rilo, the scene engine, started as a process: its configuration file,
database and log folder, run directory and output, for the system tests."""

import os
import sqlite3
import subprocess
from typing import List, Optional

from tools.common.process import end_process
from tools.harness.qhb_process import BINARY_DIR, program_command, wait_until

RILO = os.path.join(BINARY_DIR, "scene", "rilo")


class Rilo:
    """One installation of rilo under root: rilo.conf, db/, logs/, run/."""

    def __init__(self, root, broker_port: int, api_host: str, ca_file: str, extra=None):
        self.root = os.path.abspath(str(root))
        self.db_dir = os.path.join(self.root, "db")
        self.log_dir = os.path.join(self.root, "logs")
        self.run_dir = os.path.join(self.root, "run")
        for folder in (self.db_dir, self.log_dir, self.run_dir):
            os.makedirs(folder, exist_ok=True)
        self.conf_file = os.path.join(self.root, "rilo.conf")
        self.out_file = os.path.join(self.root, "rilo.out")
        self.log_file = os.path.join(self.log_dir, "rilo.log")
        self.db_file = os.path.join(self.db_dir, "rilo.db")
        self.process: Optional[subprocess.Popen] = None
        self.values = {
            "DB_DIR": self.db_dir,
            "LOG_DIR": self.log_dir,
            "LINKGW_HOST": "127.0.0.1",
            "LINKGW_PORT": broker_port,
            "LINKGW_CLIENT_ID": "rilo-test-%d" % os.getpid(),
            "API_HOST": api_host,
            "CACertFile": ca_file,
            "TLSVerify": "true",
        }
        self.values.update(extra or {})
        self.write_conf()

    def write_conf(self) -> None:
        with open(self.conf_file, "w", encoding="utf-8") as f:
            f.write("[COMMON]\n" + "".join("%s=%s\n" % item for item in self.values.items()))

    def start(self, *args) -> None:
        env = dict(os.environ, RILO_RUN_DIR=self.run_dir, TZ=os.environ.get("TZ", "Europe/Berlin"))
        with open(self.out_file, "ab") as out:
            self.process = subprocess.Popen(program_command(RILO, "-c", self.conf_file, *args),
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env)
        self.wait_log("SEP Start Suc!!", timeout=10)

    def command(self, *args) -> subprocess.CompletedProcess:
        """rilo run beside the engine for one of its printing options."""
        env = dict(os.environ, RILO_RUN_DIR=self.run_dir, TZ=os.environ.get("TZ", "Europe/Berlin"))
        return subprocess.run(program_command(RILO, "-c", self.conf_file, *args), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, timeout=30, text=True)

    def running(self) -> bool:
        return self.process is not None and self.process.poll() is None

    def stop(self, timeout: float = 15) -> Optional[int]:
        proc, self.process = self.process, None
        return end_process(proc, timeout) if proc is not None else None

    def log(self) -> str:
        try:
            with open(self.log_file, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def output(self) -> str:
        with open(self.out_file, encoding="utf-8", errors="replace") as f:
            return f.read()

    def log_count(self, text: str) -> int:
        return self.log().count(text)

    def wait_log(self, text: str, count: int = 1, timeout: float = 15) -> None:
        def seen():
            if self.process is not None and self.process.poll() is not None:
                raise AssertionError("rilo ended (%s):\n%s" % (self.process.returncode, self.output()[-3000:]))
            return self.log_count(text) >= count
        wait_until(seen, timeout, what="%r x%d in rilo.log" % (text, count))

    def rows(self) -> List[tuple]:
        """(scene_id, scene text, scene_update_time) of the store, by id."""
        if not os.path.exists(self.db_file):
            return []
        with sqlite3.connect(self.db_file) as db:
            # rilo opens the file before it makes the table.
            if not db.execute("SELECT 1 FROM sqlite_master WHERE type='table' AND name='PRODUCTS'").fetchone():
                return []
            return db.execute("SELECT scene_id, scene, scene_update_time FROM PRODUCTS ORDER BY scene_id").fetchall()

    def stored_ids(self) -> List[str]:
        return [row[0] for row in self.rows()]
