"""The process plumbing that stand-ins run as programs share: the state file
a running stand-in writes into its work folder (its pid and ports, for the
programs that drive it), the wait for the signal that stops it, and the
one-command shell client of its control port. What a stand-in speaks is
its own; nothing here knows any protocol but the control port's.
"""

import argparse
import json
import logging
import os
import signal
import sys
import time
from typing import Callable, Optional

from .control_port import ControlPortClient, ControlPortError

STOP_SIGNALS = frozenset({signal.SIGINT, signal.SIGTERM})

log = logging.getLogger("standin")


def write_state(workdir: str, state_file: str, state: dict) -> str:
    """Writes the state whole or not at all, so that a reader never sees half
    of it; returns its path."""
    path = os.path.join(workdir, state_file)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as handle:
        json.dump(state, handle, indent=1)
    os.replace(temporary, path)
    return path


def read_state(workdir: str, state_file: str) -> Optional[dict]:
    """The state of the stand-in running in workdir; None when there is none."""
    try:
        with open(os.path.join(workdir, state_file), encoding="utf-8") as handle:
            state = json.load(handle)
    except (OSError, ValueError):
        return None
    return state if isinstance(state, dict) else None


def block_stop_signals() -> None:
    """Called before any thread starts: the threads inherit the blocked
    signals, so that only the main thread's wait sees them."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)


def run_until_stopped(workdir: str, state_file: str, state: dict, stop: Callable[[], None]) -> None:
    """Publishes the state, waits for SIGINT or SIGTERM, runs stop and takes
    the state back, so that a state file always names a running stand-in."""
    path = write_state(workdir, state_file, state)
    received = signal.sigwait(STOP_SIGNALS)
    log.info("signal %d: stopping", received)
    stop()
    try:
        os.remove(path)
    except OSError:
        pass


def command_main(argv, description: str, commands: str, state_file: str,
                 error: type = ControlPortError) -> int:
    """Sends one command, named on the command line with a JSON object of
    arguments, to a running stand-in and prints its answer."""
    parser = argparse.ArgumentParser(description=description)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--workdir", help="the stand-in's work folder (reads its state file)")
    where.add_argument("--control-port", type=int, help="the stand-in's control port")
    parser.add_argument("cmd", help="command, e.g. " + commands)
    parser.add_argument("args", nargs="?", default="{}", help="JSON object of arguments")
    options = parser.parse_args(sys.argv[1:] if argv is None else argv)
    try:
        args = json.loads(options.args)
    except ValueError as exc:
        parser.error("the arguments are not JSON: %s" % exc)
    if not isinstance(args, dict):
        parser.error("the arguments are a JSON object")
    port = options.control_port
    if port is None:
        state = read_state(options.workdir, state_file)
        if state is None or not isinstance(state.get("control_port"), int):
            print("no running stand-in in %s" % options.workdir, file=sys.stderr)
            return 1
        port = state["control_port"]
    try:
        answer = ControlPortClient(port, error=error).call(options.cmd, **args)
    except error as exc:
        print(exc, file=sys.stderr)
        return 1
    print(json.dumps(answer, ensure_ascii=False, indent=1))
    return 0


def wait_for_state(process, workdir: str, state_file: str, timeout: float) -> Optional[dict]:
    """The state that the stand-in started as process published; None when
    the process ended, or the time ran out, before it did."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        state = read_state(workdir, state_file)
        if state is not None and state.get("pid") == process.pid:
            return state
        if process.poll() is not None:
            return None
        time.sleep(0.02)
    return None
