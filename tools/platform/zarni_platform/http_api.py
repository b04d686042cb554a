"""The platform's HTTPS API: device login, product templates, firmware check
and report, device name update, the scene access token and its refresh, and the
two scene requests; plus fault switches (a status such as 500, a stall past the
caller's time-out, a refused token) that tests turn on through the control port."""

import hashlib
import hmac
import json
import logging
import re
import secrets
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Callable, Dict, List, Optional, Tuple

from tools.common import net

from .catalog import Catalog
from .device_registry import DeviceRegistry
from .recorder import Recorder

log = logging.getLogger("zarni_platform.http")

MAX_BODY = 1 << 20
DEVICE_TOKEN_LIFETIME = 7200
SCENE_TOKEN_LIFETIME = 7200
DEFAULT_STALL_SECONDS = 35.0

FIRMWARE_CHECK_MEMBERS = ("product_id", "type", "current_version", "identify")
FIRMWARE_REPORT_MEMBERS = ("msg_id", "type", "mod", "identify", "last_version", "current_version", "result")


class HttpAnswer(Exception):
    """Ends a request with this status and JSON body."""

    def __init__(self, status: int, body: object):
        super().__init__(status)
        self.status = status
        self.body = body


def _error(status: int, msg: str) -> HttpAnswer:
    return HttpAnswer(status, {"code": status, "msg": msg})


class FaultRule:
    KINDS = ("status", "stall", "refuse_token")

    def __init__(self, kind: str, path: str = "", method: Optional[str] = None, status: int = 500,
                 seconds: float = DEFAULT_STALL_SECONDS, count: Optional[int] = None):
        if kind not in self.KINDS:
            raise ValueError("fault kind must be one of %s" % ", ".join(self.KINDS))
        if count is not None and count < 1:
            raise ValueError("fault count must be at least 1")
        if kind == "status" and not 100 <= int(status) <= 599:
            raise ValueError("fault status must be an HTTP status")
        self.kind = kind
        self.path = path
        self.method = method.upper() if method else None
        self.status = int(status)
        self.seconds = float(seconds)
        self.count = count

    def matches(self, method: str, path: str) -> bool:
        return path.startswith(self.path) and (self.method is None or self.method == method)

    def to_json(self) -> dict:
        return {"kind": self.kind, "path": self.path, "method": self.method, "status": self.status,
                "seconds": self.seconds, "count": self.count}


class FaultSwitches:
    def __init__(self):
        self._lock = threading.Lock()
        self._rules: List[FaultRule] = []

    def add(self, rule: FaultRule) -> None:
        with self._lock:
            self._rules.append(rule)

    def clear(self) -> None:
        with self._lock:
            self._rules.clear()

    def rules(self) -> List[dict]:
        with self._lock:
            return [r.to_json() for r in self._rules]

    def take(self, method: str, path: str, kinds: Tuple[str, ...]) -> Optional[FaultRule]:
        """The first live rule of these kinds for the request; a counted rule is used up."""
        with self._lock:
            for rule in self._rules:
                if rule.kind in kinds and rule.matches(method, path):
                    if rule.count is not None:
                        rule.count -= 1
                        if rule.count == 0:
                            self._rules.remove(rule)
                    return rule
        return None


class _Token:
    def __init__(self, owner: dict, lifetime: int):
        self.owner = owner
        self.expires = time.monotonic() + lifetime


class TokenStore:
    def __init__(self):
        self._lock = threading.Lock()
        self._access: Dict[str, _Token] = {}
        self._refresh: Dict[str, dict] = {}
        self.scene_lifetime = SCENE_TOKEN_LIFETIME

    def issue(self, owner: dict, lifetime: int) -> str:
        token = secrets.token_hex(20)
        with self._lock:
            self._access[token] = _Token(owner, lifetime)
        return token

    def issue_scene(self, owner: dict) -> dict:
        refresh = secrets.token_hex(20)
        access = self.issue(dict(owner, kind="scene"), self.scene_lifetime)
        with self._lock:
            self._refresh[refresh] = owner
        return {"access_token": access, "refresh_token": refresh, "expire_in": self.scene_lifetime}

    def refresh(self, refresh: str) -> Optional[dict]:
        with self._lock:
            owner = self._refresh.pop(refresh, None)
        return self.issue_scene(owner) if owner is not None else None

    def owner(self, token: Optional[str], kind: str) -> Optional[dict]:
        if not token:
            return None
        with self._lock:
            entry = self._access.get(token)
            if entry is None or entry.owner.get("kind") != kind:
                return None
            if time.monotonic() >= entry.expires:
                del self._access[token]
                return None
            return entry.owner

    def expire_all(self) -> None:
        with self._lock:
            self._access.clear()


class SceneStore:
    def __init__(self, scenes: Optional[list] = None):
        self._lock = threading.Lock()
        self._scenes: List[dict] = []
        self.replace(scenes or [])

    def replace(self, scenes: list) -> None:
        if not isinstance(scenes, list) or not all(isinstance(s, dict) and "id" in s for s in scenes):
            raise ValueError("scenes must be an array of objects with an \"id\"")
        with self._lock:
            self._scenes = json.loads(json.dumps(scenes))

    def all(self) -> List[dict]:
        with self._lock:
            return json.loads(json.dumps(self._scenes))

    def get(self, scene_id: str) -> Optional[dict]:
        with self._lock:
            for scene in self._scenes:
                if str(scene["id"]) == scene_id:
                    return json.loads(json.dumps(scene))
        return None


Route = Tuple[str, "re.Pattern", Callable]


class HttpApi:
    def __init__(self, catalog: Catalog, registry: DeviceRegistry, recorder: Recorder, cert_file: str,
                 key_file: str, port: int = 0, scenes: Optional[list] = None):
        self.catalog = catalog
        self.registry = registry
        self.recorder = recorder
        self.faults = FaultSwitches()
        self.tokens = TokenStore()
        self.scenes = SceneStore(scenes)
        self.firmware_reports: List[dict] = []
        self._stopping = threading.Event()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert_file, key_file)
        self._server = _TlsServer((net.LOOPBACK, port), _Handler, context, self)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, name="platform-https", daemon=True)
        self._routes: List[Route] = [
            ("POST", re.compile(r"/v2/device_login"), self._device_login),
            ("GET", re.compile(r"/v2/product/([^/]+)/datapoints"), self._template),
            ("POST", re.compile(r"/v2/upgrade/firmware/check/(\d+)"), self._firmware_check),
            ("POST", re.compile(r"/v2/upgrade/firmware/report/(\d+)"), self._firmware_report),
            ("PUT", re.compile(r"/v2/product/([^/]+)/device/(\d+)"), self._rename),
            ("POST", re.compile(r"/v2/mqtt/certificate-auth"), self._certificate_auth),
            ("POST", re.compile(r"/v2/mqtt/certificate-refresh-token"), self._refresh_token),
            ("POST", re.compile(r"/v2/scenes/edge_gateway/scene_list"), self._scene_list),
            ("GET", re.compile(r"/v2/scenes/scene/([^/]+)"), self._scene),
        ]

    def start(self) -> None:
        self._thread.start()

    def stop(self) -> None:
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(5)

    # -- dispatch

    def serve(self, handler: "_Handler") -> None:
        url = urllib.parse.urlsplit(handler.path)
        path = urllib.parse.unquote(url.path)
        method = handler.command
        try:
            body = handler.read_body()
        except HttpAnswer as answer:
            handler.send_json(answer.status, answer.body)
            return
        rec = self.recorder.begin_http(method, path, url.query, dict(handler.headers.items()), body)
        stall = self.faults.take(method, path, ("stall",))
        if stall:
            rec.notes.append("stalled %.1f s" % stall.seconds)
            # Hold the caller past its time-out, then drop the connection unanswered.
            self._stopping.wait(stall.seconds)
            self.recorder.finish_http(rec, 0, b"")
            handler.close_connection = True
            return
        status, answer = self._answer(handler, method, url.path, url.query, body)
        raw = json.dumps(answer).encode("utf-8")
        self.recorder.finish_http(rec, status, raw)
        handler.send_raw_json(status, raw)

    def _answer(self, handler, method: str, raw_path: str, query: str, body: bytes):
        path = urllib.parse.unquote(raw_path)
        fault = self.faults.take(method, path, ("status",))
        if fault:
            return fault.status, {"code": fault.status, "msg": "injected failure"}
        for route_method, pattern, action in self._routes:
            # Routed on the path as sent, so that a percent-encoded "/" inside
            # a product id stays inside its segment.
            match = pattern.fullmatch(raw_path)
            if match is None:
                continue
            if route_method != method:
                return 405, {"code": 405, "msg": "method not allowed"}
            groups = [urllib.parse.unquote(g) for g in match.groups()]
            try:
                return 200, action(handler, method, path, query, body, *groups)
            except HttpAnswer as answer:
                return answer.status, answer.body
        return 404, {"code": 404, "msg": "no such request"}

    # -- helpers

    @staticmethod
    def _json_body(handler, body: bytes, members=()) -> dict:
        content_type = handler.headers.get("Content-Type", "")
        if content_type.split(";")[0].strip().lower() != "application/json":
            raise _error(415, "Content-Type must be application/json")
        try:
            doc = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError):
            raise _error(400, "body is not JSON")
        if not isinstance(doc, dict):
            raise _error(400, "body is not a JSON object")
        missing = [m for m in members if m not in doc]
        if missing:
            raise _error(400, "missing members: %s" % ", ".join(missing))
        return doc

    def _token_owner(self, handler, method: str, path: str, kind: str) -> dict:
        if self.faults.take(method, path, ("refuse_token",)):
            raise _error(401, "access token refused")
        owner = self.tokens.owner(handler.headers.get("Access-Token"), kind)
        if owner is None:
            raise _error(401, "access token missing, unknown or expired")
        return owner

    @staticmethod
    def _require_scene_query(query: str) -> None:
        if urllib.parse.parse_qs(query).get("associate_type") != ["3"]:
            raise _error(400, "associate_type=3 expected")

    # -- requests of the product manager

    def _device_login(self, handler, method, path, query, body):
        doc = self._json_body(handler, body, ("product_id", "mac", "authorize_code"))
        dev = self.registry.check_device_key(str(doc["product_id"]), str(doc["mac"]), str(doc["authorize_code"]))
        if dev is None:
            raise _error(403, "unknown device or wrong authorize_code")
        token = self.tokens.issue({"kind": "device", "device_id": dev.device_id, "product_id": dev.product_id},
                                  DEVICE_TOKEN_LIFETIME)
        return {"access_token": token, "expire_in": DEVICE_TOKEN_LIFETIME, "device_id": dev.device_id}

    def _template(self, handler, method, path, query, body, product_id):
        self._token_owner(handler, method, path, "device")
        product = self.catalog.product(product_id)
        if product is None:
            raise _error(404, "unknown product %s" % product_id)
        return product.template()

    def _device_owner(self, handler, method, path, device_id: str) -> dict:
        owner = self._token_owner(handler, method, path, "device")
        if owner["device_id"] != int(device_id):
            raise _error(403, "access token belongs to another device")
        return owner

    def _firmware_check(self, handler, method, path, query, body, device_id):
        owner = self._device_owner(handler, method, path, device_id)
        doc = self._json_body(handler, body, FIRMWARE_CHECK_MEMBERS)
        product = self.catalog.product(str(doc["product_id"]))
        if product is None or product.product_id != owner["product_id"]:
            raise _error(404, "product %s is not this device's" % doc["product_id"])
        try:
            fw_type, current, identify = int(doc["type"]), int(doc["current_version"]), int(doc["identify"])
        except (TypeError, ValueError):
            raise _error(400, "type, current_version and identify must be integers")
        for fw in product.firmwares:
            if (int(fw.get("type", 0)) == fw_type and int(fw.get("identify", identify)) == identify
                    and int(fw.get("target_version", 0)) > current):
                return {
                    "id": str(fw.get("id", "%s-%d" % (product.product_id, fw.get("target_version", 0)))),
                    "name": fw.get("name", ""), "description": fw.get("description", ""),
                    "from_version": current, "from_version_url": "", "from_version_md5": "",
                    "from_version_size": 0,
                    "target_version": int(fw["target_version"]),
                    "target_version_url": fw.get("url", ""), "target_version_md5": fw.get("md5", ""),
                    "target_version_size": int(fw.get("size", 0)),
                    "upgrade_count": 0, "status": 1, "type": fw_type, "identify": identify,
                }
        raise _error(404, "no newer firmware")

    def _firmware_report(self, handler, method, path, query, body, device_id):
        self._device_owner(handler, method, path, device_id)
        doc = self._json_body(handler, body, FIRMWARE_REPORT_MEMBERS)
        self.firmware_reports.append(dict(doc, device_id=int(device_id)))
        return {"code": 0, "msg": "ok"}

    def _rename(self, handler, method, path, query, body, product_id, device_id):
        if self.faults.take(method, path, ("refuse_token",)) or \
                not self.catalog.is_platform_token(handler.headers.get("Access-Token", "")):
            raise _error(401, "platform token refused")
        doc = self._json_body(handler, body, ("name",))
        dev = self.registry.find(int(device_id))
        if dev is None or dev.product_id != product_id:
            raise _error(404, "no device %s of product %s" % (device_id, product_id))
        self.registry.rename(dev.device_id, str(doc["name"]))
        return {"device_id": dev.device_id, "product_id": product_id, "name": str(doc["name"])}

    def _certificate_auth(self, handler, method, path, query, body):
        doc = self._json_body(handler, body, ("cid", "crypto_ckey", "product_id", "mac"))
        cid = str(doc["cid"])
        ckey = self.catalog.certificate_key(cid)
        expected = hashlib.md5((cid + (ckey or "")).encode("utf-8")).hexdigest()
        if ckey is None or not hmac.compare_digest(expected.encode(), str(doc["crypto_ckey"]).encode()):
            raise _error(403, "unknown certificate or wrong crypto_ckey")
        if self.catalog.product(str(doc["product_id"])) is None or not str(doc["mac"]):
            raise _error(403, "unknown product or empty mac")
        return self.tokens.issue_scene({"cid": cid, "product_id": str(doc["product_id"]),
                                        "mac": str(doc["mac"]).upper()})

    def _refresh_token(self, handler, method, path, query, body):
        doc = self._json_body(handler, body, ("refresh_token",))
        answer = self.tokens.refresh(str(doc["refresh_token"]))
        if answer is None:
            raise _error(401, "unknown refresh_token")
        return answer

    # -- scene requests

    def _scene_list(self, handler, method, path, query, body):
        self._require_scene_query(query)
        self._token_owner(handler, method, path, "scene")
        scenes = self.scenes.all()
        return {"count": len(scenes), "list": scenes}

    def _scene(self, handler, method, path, query, body, scene_id):
        self._require_scene_query(query)
        self._token_owner(handler, method, path, "scene")
        scene = self.scenes.get(scene_id)
        if scene is None:
            raise _error(404, "no scene %s" % scene_id)
        return scene


class _TlsServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler, context: ssl.SSLContext, api: HttpApi):
        self.context = context
        self.api = api
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the request's own thread, so a slow client holds up no one else.
        request.settimeout(10)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as exc:
            log.info("TLS handshake with %s failed: %s", client_address, exc)
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            tls.close()


class _Handler(BaseHTTPRequestHandler):
    server_version = "ZarniPlatform/1"

    def log_message(self, fmt, *args):
        log.debug("%s " + fmt, self.client_address[0], *args)

    def read_body(self) -> bytes:
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            raise _error(400, "bad Content-Length")
        if length < 0 or length > MAX_BODY:
            raise _error(413, "body too large")
        return self.rfile.read(length) if length else b""

    def send_json(self, status: int, doc: object) -> None:
        self.send_raw_json(status, json.dumps(doc).encode("utf-8"))

    def send_raw_json(self, status: int, raw: bytes) -> None:
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(raw)))
        self.end_headers()
        self.wfile.write(raw)

    def _serve(self):
        self.server.api.serve(self)

    do_GET = do_POST = do_PUT = do_DELETE = _serve
