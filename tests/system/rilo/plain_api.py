"""A scene API over plain HTTP on loopback, for the tests of which hosts rilo
takes: it records every request (method, path, token) and answers every
scene list with its scenes."""

import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class PlainApi:
    def __init__(self, scenes):
        self._lock = threading.Lock()
        self._requests = []
        self.scenes = scenes
        api = self

        class Handler(BaseHTTPRequestHandler):
            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                self.rfile.read(length)
                with api._lock:
                    api._requests.append({"method": self.command, "path": self.path,
                                          "token": self.headers.get("Access-Token")})
                raw = json.dumps({"count": len(api.scenes), "list": api.scenes}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(raw)))
                self.end_headers()
                try:
                    self.wfile.write(raw)
                except (BrokenPipeError, ConnectionResetError):
                    # A client that takes no answer this large hangs up.
                    pass

            do_GET = _answer
            do_POST = _answer

            def log_message(self, *_):
                pass

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def requests(self):
        with self._lock:
            return list(self._requests)

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
