"""Child processes of the stand-ins and the harness: tools run to their end,
the programs of the tools run as modules of the tree, and programs stopped by
a signal with a kill as the last resort."""

import os
import signal
import subprocess
from typing import Optional

# The top of the source tree, the root of the tools package: a program of the
# tools runs as a module of it ("/usr/bin/python3 -m tools.app.app_standin").
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run_checked(args, error=RuntimeError) -> None:
    """Runs a tool; raises error with its output when it fails."""
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    if proc.returncode != 0:
        raise error("%s failed: %s" % (" ".join(args[:2]), proc.stdout.decode(errors="replace")))


def tools_env() -> dict:
    """Our environment with the top of the tree first on the import path, for
    a child that runs a program of the tools as a module from any folder."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (TOP, env.get("PYTHONPATH")) if p)
    return env


def end_process(process: subprocess.Popen, timeout: float, sig: int = signal.SIGTERM) -> Optional[int]:
    """Sends sig, and SIGKILL when the process has not ended within timeout;
    its exit status."""
    if process.poll() is None:
        process.send_signal(sig)
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
    return process.wait()
