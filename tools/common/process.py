"""Child processes of the stand-ins and the harness: tools run to their end,
and programs stopped by a signal with a kill as the last resort."""

import signal
import subprocess
from typing import Optional


def run_checked(args, error=RuntimeError) -> None:
    """Runs a tool; raises error with its output when it fails."""
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    if proc.returncode != 0:
        raise error("%s failed: %s" % (" ".join(args[:2]), proc.stdout.decode(errors="replace")))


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
