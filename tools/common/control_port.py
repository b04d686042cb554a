"""The JSON-lines control port of the stand-ins and test helpers.

On the loopback address: one request object a line, {"cmd": NAME, ...}, one
answer a line, {"ok": true, ...} or {"ok": false, "error": TEXT}. A line that
is not JSON is answered with an error and the connection stays; a line over
MAX_LINE bytes is answered with an error and the connection is closed.
"""

import json
import logging
import socket
import threading
from typing import Callable, Optional

from . import net

MAX_LINE = 1 << 20
MAX_ANSWER = 64 << 20
DEFAULT_WAIT_S = 10.0
# Beyond the time a command may wait by its own "timeout".
ANSWER_MARGIN_S = 20.0

log = logging.getLogger("control_port")


def failure(text: str) -> dict:
    return {"ok": False, "error": text}


def json_line(obj: dict) -> bytes:
    return (json.dumps(obj, ensure_ascii=False) + "\n").encode("utf-8")


class CommandSet:
    """Runs a request by the method cmd_NAME of a subclass, called with the
    request object (`run` decides how). An exception of a kind in `errors`
    answers with its text; any other also answers, with its type, and is logged."""

    errors = (ValueError,)

    def handle(self, request) -> dict:
        if not isinstance(request, dict) or not isinstance(request.get("cmd"), str):
            return failure("a request is an object with a \"cmd\" string")
        command = getattr(self, "cmd_" + request["cmd"], None)
        if command is None:
            return failure("unknown command %s" % request["cmd"])
        try:
            result = self.run(command, request)
        except self.errors as exc:
            return failure(str(exc))
        except Exception as exc:
            # A test's mistake must cost an error answer, not the control thread.
            log.exception("control command %s failed", request["cmd"])
            return failure("%s: %s" % (type(exc).__name__, exc))
        answer = dict(result or {})
        answer.setdefault("ok", True)
        return answer

    def run(self, command: Callable, request: dict):
        return command(request)


class ControlPortServer:
    """Serves `handle(request) -> answer` on a loopback port, a thread per client."""

    def __init__(self, handle: Callable[[object], dict], port: int = 0, name: str = "control"):
        self._handle = handle
        self._name = name
        self._listener = net.open_listener(port)
        self.port = self._listener.getsockname()[1]
        self._clients = set()
        self._lock = threading.Lock()
        self._threads = []
        self._stopping = False

    def start(self) -> None:
        self._spawn(self._accept_loop)
        log.info("%s port listening on %s:%d", self._name, net.LOOPBACK, self.port)

    def stop(self) -> None:
        with self._lock:
            self._stopping = True
            clients = list(self._clients)
        net.close_listener(self._listener)
        for sock in clients:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for thread in self._threads:
            thread.join(timeout=5)

    def _spawn(self, target, *args) -> None:
        thread = threading.Thread(target=target, args=args, name=self._name, daemon=True)
        thread.start()
        self._threads = [t for t in self._threads if t.is_alive()] + [thread]

    def _accept_loop(self) -> None:
        while True:
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                if self._stopping:
                    sock.close()
                    return
                self._clients.add(sock)
            self._spawn(self._serve, sock)

    def _serve(self, sock: socket.socket) -> None:
        try:
            with sock.makefile("rb") as lines:
                self._answer_lines(sock, lines)
        except OSError:
            pass
        finally:
            with self._lock:
                self._clients.discard(sock)
            sock.close()

    def _answer_lines(self, sock: socket.socket, lines) -> None:
        while True:
            line = lines.readline(MAX_LINE)
            if not line:
                return
            if not line.endswith(b"\n"):
                sock.sendall(json_line(failure("request line too long")))
                return
            if line.strip():
                sock.sendall(json_line(self._reply(line)))

    def _reply(self, line: bytes) -> dict:
        try:
            request = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as exc:
            return failure("not JSON: %s" % exc)
        return self._handle(request)


class ControlPortError(RuntimeError):
    """An error answer, or no answer at all."""


class ControlPortClient:
    """Requests to a control port, one connection each, so that threads of a
    test can wait on different commands at once."""

    def __init__(self, port: int, host: str = net.LOOPBACK, error=ControlPortError):
        self.port = port
        self.host = host
        self._error = error

    def answer(self, request: dict, timeout: Optional[float] = None) -> dict:
        """The answer object as it came; raises when there is none. The
        time limit is the command's own "timeout" and a margin, unless given."""
        if timeout is None:
            timeout = float(request.get("timeout") or DEFAULT_WAIT_S) + ANSWER_MARGIN_S
        try:
            with socket.create_connection((self.host, self.port), timeout=timeout) as sock:
                sock.sendall((json.dumps(request) + "\n").encode("utf-8"))
                with sock.makefile("rb") as lines:
                    line = lines.readline(MAX_ANSWER)
        except OSError as exc:
            raise self._error("control port %d: %s" % (self.port, exc)) from exc
        if not line.endswith(b"\n"):
            raise self._error("the control port closed without an answer")
        return json.loads(line.decode("utf-8"))

    def call(self, cmd: str, _timeout: Optional[float] = None, **args) -> dict:
        """Runs one command; its answer, or the error raised when it failed."""
        answer = self.answer(dict(args, cmd=cmd), _timeout)
        if not answer.get("ok"):
            raise self._error("%s: %s" % (cmd, answer.get("error")))
        return answer
