#!/usr/bin/python3
"""Stand-in for the hub vendor's local control service.

Listens on TCP 127.0.0.1 for "!"-framed JSON, accepts the local login, answers
the adapter's requests from a home of devices loaded from a JSON file, and lets
tests drive the hub (joins, departures, pushes, status events, restarts, raw
bytes) through a JSON-lines control port. Every request is recorded with its
arrival times. See README.md beside this file.
"""

import argparse
import base64
import collections
import json
import logging
import os
import re
import socket
import struct
import sys
import threading
import time

# Run as a program: the source tree is the root of the tools package.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

from tools.common import net  # noqa: E402
from tools.common.control_port import CommandSet, ControlPortServer  # noqa: E402
from tools.common.standin_process import block_stop_signals, run_until_stopped  # noqa: E402
from tools.hubservice.hub_controls import Controls  # noqa: E402
from tools.hubservice.hub_frames import DEFAULT_MAX_FRAME, FrameScanner, encode  # noqa: E402
from tools.hubservice.hub_home import Home, HomeError  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_HOME = os.path.join(HERE, "homes", "demo.json")
STATE_FILE = "hubservice.json"
REQUEST_LOG_FILE = "requests.jsonl"
LOGIN_OPCODES = ("LC_LOGIN", "LOGIN")
LOGIN_USER = "hub_access"
LOGIN_PASSWORD = "hub_access"
LOGIN_REQUESTER = "QN_Server"
# What a hub may send unasked after answering "SYNC_INFO". A real hub need not
# send either, so by default the answer is all the client gets.
SYNC_FOLLOWUPS = ("NEW_DEVICES", "SYNC_INFO_PUSH")
DEFAULT_SYNC_FOLLOWUPS = ()
SEND_TIMEOUT_S = 5
MAX_LOG_ENTRIES = 100000
MAX_CLIENTS = 64
MAX_WAIT_S = 120.0
MAX_RAW_CHUNKS = 1000
MAX_RAW_DELAY_MS = 5000

log = logging.getLogger("hubservice")
_PASSWORD_RE = re.compile(r'("password"\s*:\s*")((?:[^"\\]|\\.)*)(")')


def masked(text):
    return _PASSWORD_RE.sub(r"\1***\3", text)


def message(nodeid, opcode, arg, status="success"):
    return {"nodeid": nodeid, "opcode": opcode, "arg": arg, "status": status}


def failure(nodeid, opcode, text):
    return message(nodeid, opcode, {"error": text}, "failed")


HW_INFO_ARG = {"conditions": [{"condition_type": "dev_list", "condition_arg": []}]}
HUB_NODE = "*"


def _arg_is_star(arg):
    return None if arg == "*" else 'arg must be "*"'


def _arg_is_hw_info(arg):
    return None if arg == HW_INFO_ARG else "arg must be %s" % json.dumps(HW_INFO_ARG)


def _arg_is_switch_state(arg):
    return None if arg in ("ON", "OFF") else 'arg must be "ON" or "OFF"'


def _object_arg(required, optional=()):
    """A check that arg is an object with the required members, perhaps the
    optional ones, and nothing else."""
    def check(arg):
        if not isinstance(arg, dict):
            return "arg must be an object"
        missing = [k for k in required if k not in arg]
        extra = [k for k in arg if k not in required and k not in optional]
        if missing or extra:
            return "arg needs %s%s, has %s" % (", ".join(required),
                                               " (and may have %s)" % ", ".join(optional)
                                               if optional else "", ", ".join(sorted(arg)))
        return None
    return check


# Opcode -> (requester, nodeid it must name or None, check of arg), as the
# adapter's requests are given; a request that differs is refused.
REQUEST_RULES = {
    "GET_ZIGBEE_DEVS_HW_INFO": ("RQ_Config", HUB_NODE, _arg_is_hw_info),
    "SYNC_INFO": ("RQ_Config", HUB_NODE, _arg_is_star),
    "GET_CCU_INFO": ("RQ_Server", HUB_NODE, _arg_is_star),
    "OPEN_NET_CHANNEL": ("RQ_Server", None, _arg_is_star),
    "CLOSE_NET_CHANNEL": ("RQ_Server", None, _arg_is_star),
    "ADD_ROOM": ("RQ_Config", HUB_NODE,
                 _object_arg(("name", "room_icon", "floor_id", "room_pos"))),
    "SETUP_NODE": ("RQ_Config", None,
                   _object_arg(("name", "device_pos", "room_id"), ("device_icon",))),
    "SET_CENTRAL_AC_INDOOR_UNIT": ("RQ_Config", None, _object_arg(("name", "room_id"))),
    "SET_CENTRAL_AC_GW": ("RQ_Config", None, _object_arg(("name", "room_id"))),
    "SWITCH": ("RQ_Server", None, _arg_is_switch_state),
    "DEL_DEVICE": ("RQ_Server", HUB_NODE, _object_arg(("mac",))),
    "DEL_CENTRAL_AC_GW": ("RQ_CentralAC", None, _arg_is_star),
}


# The control requests of the adapter's device family table.
CONTROLS = Controls()


def request_problem(request):
    """Why a request differs from what its opcode takes, or None."""
    opcode = request.get("opcode")
    requester = request.get("requester")
    if CONTROLS.governs(request):
        return CONTROLS.problem(request)
    if opcode in LOGIN_OPCODES:
        return None if requester == LOGIN_REQUESTER else \
            "requester must be %s" % LOGIN_REQUESTER
    rule = REQUEST_RULES.get(opcode)
    if rule is None:
        return None
    wanted_requester, wanted_node, check_arg = rule
    if requester != wanted_requester:
        return "requester must be %s, not %r" % (wanted_requester, requester)
    if wanted_node is not None and request.get("nodeid") != wanted_node:
        return "nodeid must be %r" % wanted_node
    return check_arg(request.get("arg"))


class Connection:
    """One client of the hub port."""

    def __init__(self, sock, conn_id, peer):
        self.sock = sock
        self.conn_id = conn_id
        self.peer = peer
        self.logged_in = False
        # Set under the service's lock when the service drops the client: its
        # serving thread may still be reading what came before, but from then
        # on it neither logs in nor hears anything.
        self.dropped = False
        self.send_lock = threading.Lock()
        # A peer that stops reading must not hold the service: sends give up
        # after a while and the connection is dropped.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO,
                        struct.pack("ll", SEND_TIMEOUT_S, 0))

    def send(self, data):
        with self.send_lock:
            return self.send_locked(data)

    def send_locked(self, data):
        try:
            self.sock.sendall(data)
            return True
        except OSError as exc:
            log.warning("conn %d: send failed (%s), dropping it", self.conn_id, exc)
            self.close()
            return False

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class BoundedLog:
    """Numbered entries; the oldest are dropped past the bound."""

    def __init__(self, bound=MAX_LOG_ENTRIES):
        self.entries = collections.deque(maxlen=bound)
        self.next_seq = 1

    def add(self, entry):
        entry["seq"] = self.next_seq
        self.next_seq += 1
        self.entries.append(entry)
        return entry

    def since(self, seq, predicate=None):
        return [e for e in self.entries if e["seq"] > seq and (predicate is None or predicate(e))]


class HubService:
    """The hub port, the home it serves and the record of what happened."""

    def __init__(self, home, workdir, port, refuse_login=False,
                 sync_followups=DEFAULT_SYNC_FOLLOWUPS, max_frame=DEFAULT_MAX_FRAME):
        self.home = home
        self.workdir = workdir
        self.port = port
        self.refuse_login = refuse_login
        self.sync_followups = list(sync_followups)
        self.fail_opcodes = set()
        self.max_frame = max_frame
        self.cond = threading.Condition()
        self.stopping = False
        self.logins = 0
        self.requests = BoundedLog()
        self.malformed = BoundedLog()
        self.sent = BoundedLog()
        self._conns = {}
        self._threads = []
        self._next_conn = 1
        self._listener = None
        self._down_until = 0.0
        self._request_file = None
        self._handlers = {
            "GET_ZIGBEE_DEVS_HW_INFO": self._on_hw_info,
            "SYNC_INFO": self._on_sync_info,
            "GET_CCU_INFO": self._on_ccu_info,
            "OPEN_NET_CHANNEL": self._on_net_channel,
            "CLOSE_NET_CHANNEL": self._on_net_channel,
            "ADD_INSTALL_CODE": self._on_install_code,
            "ADD_ROOM": self._on_add_room,
            "SETUP_NODE": self._on_setup_node,
            "SET_CENTRAL_AC_INDOOR_UNIT": self._on_set_indoor_unit,
            "SET_CENTRAL_AC_GW": self._on_set_ac_gw,
            "SWITCH": self._on_switch,
            "DEL_DEVICE": self._on_del_device,
            "DEL_CENTRAL_AC_GW": self._on_del_ac_gw,
        }

    # Life cycle

    def start(self):
        self._listener = net.open_listener(self.port)
        self.port = self._listener.getsockname()[1]
        self._request_file = open(os.path.join(self.workdir, REQUEST_LOG_FILE), "a",
                                  encoding="utf-8")
        self._spawn(self._accept_loop, "hub-accept")
        log.info("hub port listening on 127.0.0.1:%d", self.port)

    def stop(self):
        with self.cond:
            self.stopping = True
            listener, self._listener = self._listener, None
            conns = list(self._conns.values())
            self.cond.notify_all()
        if listener is not None:
            net.close_listener(listener)
        for conn in conns:
            conn.close()
        for thread in list(self._threads):
            thread.join(timeout=5)
        if self._request_file is not None:
            self._request_file.close()
        log.info("hub service stopped")

    def _spawn(self, target, name, *args):
        thread = threading.Thread(target=target, name=name, args=args, daemon=True)
        thread.start()
        self._threads = [t for t in self._threads if t.is_alive()] + [thread]

    def _accept_loop(self):
        while True:
            with self.cond:
                while not self.stopping and self._listener is None \
                        and time.monotonic() < self._down_until:
                    self.cond.wait(self._down_until - time.monotonic())
                if self.stopping:
                    return
                if self._listener is None and not self._reopen_listener():
                    continue
                listener = self._listener
            try:
                sock, peer = listener.accept()
            except OSError:
                continue
            self._add_connection(sock, peer)

    def _reopen_listener(self):
        try:
            self._listener = net.open_listener(self.port)
            log.info("hub port open again on 127.0.0.1:%d", self.port)
            return True
        except OSError as exc:
            log.warning("cannot listen on port %d again: %s", self.port, exc)
            self._down_until = time.monotonic() + 0.5
            return False

    def _add_connection(self, sock, peer):
        with self.cond:
            if self.stopping or self._listener is None:
                sock.close()
                return
            if len(self._conns) >= MAX_CLIENTS:
                log.warning("more than %d clients: connection from %s:%d refused",
                            MAX_CLIENTS, peer[0], peer[1])
                sock.close()
                return
            conn = Connection(sock, self._next_conn, peer)
            self._next_conn += 1
            self._conns[conn.conn_id] = conn
        log.info("conn %d: connected from %s:%d", conn.conn_id, peer[0], peer[1])
        self._spawn(self._serve, "hub-conn-%d" % conn.conn_id, conn)

    def _serve(self, conn):
        scanner = FrameScanner(self.max_frame)
        while True:
            try:
                data = conn.sock.recv(4096)
            except OSError:
                break
            if not data:
                break
            for kind, payload, raw in scanner.feed(data):
                if kind == "frame":
                    self._on_frame(conn, payload, raw)
                else:
                    self._on_malformed(conn, payload, raw)
        with self.cond:
            self._conns.pop(conn.conn_id, None)
            self.cond.notify_all()
        conn.sock.close()
        log.info("conn %d: closed", conn.conn_id)

    def restart(self, down_seconds):
        """Drops every client and refuses connections for a while."""
        with self.cond:
            self._down_until = time.monotonic() + down_seconds
            listener, self._listener = self._listener, None
            conns = list(self._conns.values())
            for conn in conns:
                conn.dropped = True
                conn.logged_in = False
            self.cond.notify_all()
        if listener is not None:
            net.close_listener(listener)
        for conn in conns:
            conn.close()
        log.info("restart: %d connection(s) dropped, port closed for %.1f s",
                 len(conns), down_seconds)
        return len(conns)

    # Incoming frames

    def _on_malformed(self, conn, reason, raw):
        text = raw.decode("utf-8", "replace")
        with self.cond:
            self.malformed.add({"conn": conn.conn_id, "mono": time.monotonic(),
                                "wall": time.time(), "reason": reason, "raw": text})
            self.cond.notify_all()
        log.warning("conn %d: malformed input skipped (%s): %.200r", conn.conn_id, reason, text)

    def _on_frame(self, conn, request, raw):
        opcode = request.get("opcode")
        if not isinstance(opcode, str) or not opcode:
            self._on_malformed(conn, "no opcode", raw)
            return
        problem = request_problem(request)
        with self.cond:
            self._record(conn, request, raw, problem)
            if opcode in LOGIN_OPCODES:
                self._login(conn, request, problem)
            elif not conn.logged_in:
                log.warning("conn %d: %s before login dropped", conn.conn_id, opcode)
            else:
                self._deliver(conn, self._answer(request, problem))
            self.cond.notify_all()

    def _record(self, conn, request, raw, problem):
        text = raw.decode("utf-8", "replace")
        entry = self.requests.add({
            "conn": conn.conn_id, "mono": time.monotonic(), "wall": time.time(),
            "raw": text, "nodeid": request.get("nodeid"), "opcode": request.get("opcode"),
            "arg": request.get("arg"), "requester": request.get("requester"),
            "logged_in": conn.logged_in, "refused": problem,
        })
        if problem is not None:
            log.warning("conn %d: request #%d %s refused: %s", conn.conn_id, entry["seq"],
                        entry["opcode"], problem)
        self._request_file.write(json.dumps(entry, ensure_ascii=False) + "\n")
        self._request_file.flush()
        log.info("conn %d: request #%d %s node %s", conn.conn_id, entry["seq"],
                 entry["opcode"], entry["nodeid"])
        log.debug("conn %d: raw %s", conn.conn_id, masked(text))

    def _login(self, conn, request, problem):
        opcode = request["opcode"]
        arg = request.get("arg")
        if conn.dropped:
            log.warning("conn %d: login on a dropped connection ignored", conn.conn_id)
            return
        accepted = (not self.refuse_login and problem is None and isinstance(arg, dict)
                    and arg.get("username") == LOGIN_USER
                    and arg.get("password") == LOGIN_PASSWORD)
        if not accepted:
            log.warning("conn %d: login refused", conn.conn_id)
            self._send(conn, failure("*", opcode, "login refused"))
            conn.close()
            return
        conn.logged_in = True
        self.logins += 1
        log.info("conn %d: logged in", conn.conn_id)
        self._send(conn, message("*", opcode, "*"))

    def _answer(self, request, problem):
        """Returns the (audience, message) pairs that a request causes."""
        opcode = request["opcode"]
        nodeid = request.get("nodeid")
        arg = request.get("arg")
        if not isinstance(nodeid, str):
            return [("self", failure("", opcode, "nodeid must be a string"))]
        if problem is not None:
            return [("self", failure(nodeid, opcode, problem))]
        if opcode in self.fail_opcodes:
            return [("self", failure(nodeid, opcode, "refused on request of the test"))]
        handler = self._on_control if CONTROLS.governs(request) else self._handlers.get(opcode)
        if handler is None:
            return [("self", failure(nodeid, opcode, "unknown opcode"))]
        try:
            return handler(opcode, nodeid, arg)
        except HomeError as exc:
            return [("self", failure(nodeid, opcode, str(exc)))]

    # Requests

    def _on_hw_info(self, opcode, nodeid, _arg):
        return [("self", message(nodeid, opcode, self.home.hw_info()))]

    def _on_sync_info(self, opcode, nodeid, _arg):
        out = [("self", message(nodeid, opcode, self.home.sync_info()))]
        for followup in self.sync_followups:
            arg = self.home.unplaced_new_devices() if followup == "NEW_DEVICES" \
                else self.home.sync_info()
            out.append(("self", message("*", followup, arg)))
        return out

    def _on_ccu_info(self, opcode, nodeid, _arg):
        return [("self", message(nodeid, opcode, self.home.ccu_info()))]

    def _check_zigbee3(self, nodeid):
        if not self.home.is_zigbee3_gateway(nodeid):
            raise HomeError("node %s is not the Zigbee 3.0 gateway" % nodeid)

    def _on_net_channel(self, opcode, nodeid, arg):
        self._check_zigbee3(nodeid)
        self.home.net_open = opcode == "OPEN_NET_CHANNEL"
        log.info("joining channel %s", "open" if self.home.net_open else "closed")
        return [("self", message(nodeid, opcode, arg))]

    def _on_install_code(self, opcode, nodeid, arg):
        self._check_zigbee3(nodeid)
        return [("self", message(nodeid, opcode, arg))]

    def _on_add_room(self, opcode, nodeid, arg):
        return [("self", message(nodeid, opcode, self.home.add_room(arg)))]

    def _on_setup_node(self, opcode, nodeid, arg):
        return [("self", message(nodeid, opcode, self.home.setup_node(nodeid, arg)))]

    def _on_set_indoor_unit(self, opcode, nodeid, arg):
        return [("self", message(nodeid, opcode, self.home.set_indoor_unit(nodeid, arg)))]

    def _on_set_ac_gw(self, opcode, nodeid, arg):
        return [("self", message(nodeid, opcode, self.home.set_ac_gateway(nodeid, arg)))]

    def _on_switch(self, opcode, nodeid, arg):
        node = self.home.switch(nodeid, arg)
        event = message(nodeid, opcode, self.home.switch_state(node))
        return [("self", event), ("others", event)]

    def _on_control(self, opcode, nodeid, arg):
        """The answer carries the request's arg, a part of the status; every
        client then hears the node's whole status, as after a change at the
        device itself."""
        node = self.home.control(nodeid, Controls.family(opcode), arg)
        return [("self", message(nodeid, opcode, arg)),
                ("all", message(nodeid, node.status_opcode, node.status))]

    def _on_del_device(self, opcode, nodeid, arg):
        mac = arg.get("mac") if isinstance(arg, dict) else None
        device = self.home.delete_device(mac)
        return [("self", message(nodeid, opcode, {"mac": device.mac})),
                ("all", self._departure(device))]

    def _on_del_ac_gw(self, opcode, nodeid, arg):
        device = self.home.delete_ac_gateway(nodeid)
        return [("self", message(nodeid, opcode, arg)), ("all", self._departure(device))]

    @staticmethod
    def _departure(device):
        return message("*", "DEL_DEV", {"mac": device.mac, "product_id": device.product_id})

    # Outgoing frames

    def _deliver(self, conn, outputs):
        for audience, msg in outputs:
            for target in self._audience(conn, audience):
                self._send(target, msg)

    def _audience(self, conn, audience):
        if audience == "self":
            return [conn]
        return [c for c in self._conns.values()
                if c.logged_in and not (audience == "others" and c is conn)]

    def _send(self, conn, msg):
        data = encode(msg)
        self._record_sent(conn, data)
        return conn.send(data)

    def _record_sent(self, conn, data):
        self.sent.add({"conn": conn.conn_id, "mono": time.monotonic(), "wall": time.time(),
                       "raw": data.decode("utf-8", "replace")})

    def broadcast(self, messages):
        """Sends messages to every logged-in client; returns how many got them
        all (a client whose send fails is dropped and not counted)."""
        reached = self._audience(None, "all")
        for msg in messages:
            reached = [target for target in reached if self._send(target, msg)]
        return len(reached)

    def send_raw(self, chunks, delay_s, to_all):
        """Sends bytes as they are, one chunk per send; the clients' send locks
        are held throughout so that no answer lands inside a split frame."""
        with self.cond:
            targets = [c for c in self._conns.values() if not c.dropped and (to_all or c.logged_in)]
            for target in targets:
                self._record_sent(target, b"".join(chunks))
        targets.sort(key=lambda c: c.conn_id)
        for target in targets:
            target.send_lock.acquire()
        reached = list(targets)
        try:
            for index, chunk in enumerate(chunks):
                if index and delay_s:
                    time.sleep(delay_s)
                reached = [target for target in reached if target.send_locked(chunk)]
        finally:
            for target in targets:
                target.send_lock.release()
        return len(reached)

    def connection_summary(self):
        return [{"conn": c.conn_id, "logged_in": c.logged_in} for c in self._conns.values()]

    def listening(self):
        return self._listener is not None


class Control(CommandSet):
    """The commands of the control port, run under the service's lock unless
    they wait or sleep."""

    errors = (HomeError, ValueError)

    def __init__(self, service):
        self.service = service
        self.home = service.home

    def run(self, command, request):
        return command(**{k: v for k, v in request.items() if k != "cmd"})

    def _locked(self, action):
        with self.service.cond:
            result = action()
            self.service.cond.notify_all()
            return result

    def _wait(self, predicate, timeout):
        timeout = min(max(float(timeout), 0.0), MAX_WAIT_S)
        with self.service.cond:
            ok = self.service.cond.wait_for(
                lambda: self.service.stopping or predicate(), timeout)
            return ok and not self.service.stopping

    # Inspection

    def cmd_ping(self):
        return {}

    def cmd_status(self):
        svc = self.service
        return self._locked(lambda: {
            "port": svc.port, "listening": svc.listening(), "logins": svc.logins,
            "connections": svc.connection_summary(), "net_open": self.home.net_open,
            "refuse_login": svc.refuse_login, "fail_opcodes": sorted(svc.fail_opcodes),
            "sync_followups": svc.sync_followups})

    def cmd_requests(self, since=0, opcode=None):
        return self._locked(lambda: {"requests": self.service.requests.since(
            int(since), None if opcode is None else (lambda e: e["opcode"] == opcode))})

    def cmd_malformed(self, since=0):
        return self._locked(lambda: {"malformed": self.service.malformed.since(int(since))})

    def cmd_sent(self, since=0):
        return self._locked(lambda: {"sent": self.service.sent.since(int(since))})

    def cmd_clear_log(self):
        def clear():
            for book in (self.service.requests, self.service.malformed, self.service.sent):
                book.entries.clear()
            return {}
        return self._locked(clear)

    def cmd_home(self):
        return self._locked(lambda: {"home": self.home.snapshot()})

    def cmd_wait_login(self, logins=None, timeout=10):
        svc = self.service
        if logins is None:
            def ready():
                return any(c["logged_in"] for c in svc.connection_summary())
        else:
            def ready():
                return svc.logins >= int(logins)
        if not self._wait(ready, timeout):
            return {"ok": False, "error": "no login within %s s" % timeout}
        return self.cmd_status()

    def cmd_wait_request(self, opcode=None, count=1, since=0, timeout=10):
        def matching():
            return self.service.requests.since(
                int(since), None if opcode is None else (lambda e: e["opcode"] == opcode))
        if not self._wait(lambda: len(matching()) >= int(count), timeout):
            return {"ok": False, "error": "fewer than %s %s request(s) within %s s"
                    % (count, opcode or "", timeout)}
        return self._locked(lambda: {"requests": matching()})

    # Settings

    def cmd_set(self, refuse_login=None, fail_opcodes=None, sync_followups=None):
        svc = self.service

        def apply():
            if refuse_login is not None:
                svc.refuse_login = bool(refuse_login)
            if fail_opcodes is not None:
                svc.fail_opcodes = set(_strings(fail_opcodes, "fail_opcodes"))
            if sync_followups is not None:
                svc.sync_followups = checked_followups(_strings(sync_followups, "sync_followups"))
        self._locked(apply)
        return self.cmd_status()

    # Events at the hub

    def cmd_event(self, opcode, arg="*", nodeid="*", status="success"):
        msg = message(str(nodeid), str(opcode), arg, str(status))
        return self._locked(lambda: {"delivered": self.service.broadcast([msg])})

    def cmd_join(self, product_id, mac=None, operate_type=None, channels=None,
                 indoor_units=None, force=False, steps=None):
        steps = _strings(steps, "steps") if steps is not None else \
            ["ZIGBEE_DEV_JOIN_NOTIFY", "NEW_DEVICES", "NEW_DEVICES_NOTIFY"]

        def join():
            if not self.home.net_open and not force:
                raise HomeError("the joining channel is closed (use force to join anyway)")
            device, gateway = self.home.join(product_id, mac, operate_type, channels, indoor_units)
            log.info("device %s (product %s) joined", device.mac, device.product_id)
            messages = {
                "ZIGBEE_DEV_JOIN_NOTIFY": message(
                    "*", "ZIGBEE_DEV_JOIN_NOTIFY",
                    {"mac": device.mac, "productId": device.product_id}),
                "NEW_DEVICES": message("*", "NEW_DEVICES",
                                       Home.joined_new_devices(device, gateway)),
                "NEW_DEVICES_NOTIFY": message("*", "NEW_DEVICES_NOTIFY", "*"),
            }
            unknown = [s for s in steps if s not in messages]
            if unknown:
                raise HomeError("unknown join steps %s" % unknown)
            delivered = self.service.broadcast([messages[s] for s in steps])
            return {"device": device.snapshot(),
                    "central_ac_gw": gateway.entry() if gateway else None,
                    "delivered": delivered}
        return self._locked(join)

    def cmd_install_code(self, code="0123456789ABCDEF0123456789ABCDEF", mac=None):
        """A user scanned a device's install code in the vendor's app: the hub
        tells its clients unasked, from its Zigbee 3.0 gateway's node."""
        def scanned():
            node = self.home.zigbee3_gateway_node()
            if node is None:
                raise HomeError("the hub has no Zigbee 3.0 gateway")
            arg = {"install_code": _text_arg(code, "code")}
            if mac is not None:
                arg["mac"] = _text_arg(mac, "mac")
            return {"delivered": self.service.broadcast(
                [message(node, "ADD_INSTALL_CODE", arg)]), "nodeid": node}
        return self._locked(scanned)

    def cmd_leave(self, mac):
        def leave():
            device = self.home.delete_device(mac)
            log.info("device %s left", device.mac)
            return {"delivered": self.service.broadcast([HubService._departure(device)])}
        return self._locked(leave)

    def cmd_push_sync(self):
        return self._locked(lambda: {"delivered": self.service.broadcast(
            [message("*", "SYNC_INFO_PUSH", self.home.sync_info())])})

    def cmd_push_hw_info(self, mac, online_status):
        if online_status not in (1, 2):
            raise HomeError("online_status is 1 (online) or 2 (offline)")

        def push():
            device = self.home.set_online(mac, online_status == 1)
            return {"delivered": self.service.broadcast([message(
                "*", "ZIGBEE_DEV_HW_INFO_PUSH",
                {"mac": device.mac, "online_status": online_status,
                 "product_id": device.product_id})])}
        return self._locked(push)

    def cmd_status_event(self, nodeid, status=None, opcode=None, arg=None):
        def event():
            node = self.home.update_status(nodeid, status) if status is not None \
                else self.home.node(nodeid)
            if node is None:
                raise HomeError("no device node %s" % nodeid)
            name = opcode or node.status_opcode
            if not name:
                raise HomeError("node %s has no status opcode; give one" % nodeid)
            payload = node.status if arg is None else arg
            return {"delivered": self.service.broadcast([message(nodeid, name, payload)]),
                    "status": node.status}
        return self._locked(event)

    def cmd_press(self, nodeid, state=None):
        def press():
            node = self.home.node(nodeid)
            if node is None:
                raise HomeError("no device node %s" % nodeid)
            new_state = state
            if new_state is None:
                new_state = "OFF" if self.home.switch_state(node) == "ON" else "ON"
            self.home.switch(nodeid, new_state)
            return {"delivered": self.service.broadcast(
                [message(nodeid, "SWITCH", new_state)]), "state": new_state}
        return self._locked(press)

    def cmd_delete_room(self, room_id):
        return self._locked(lambda: self.home.delete_room(room_id))

    def cmd_raw(self, chunks=None, chunks_b64=None, delay_ms=0, to_all=False):
        data = [c.encode("utf-8") for c in _strings(chunks or [], "chunks")]
        data += [base64.b64decode(c, validate=True) for c in _strings(chunks_b64 or [], "chunks_b64")]
        if not data or len(data) > MAX_RAW_CHUNKS:
            raise HomeError("raw needs 1 to %d chunks" % MAX_RAW_CHUNKS)
        delay_ms = min(max(int(delay_ms), 0), MAX_RAW_DELAY_MS)
        return {"delivered": self.service.send_raw(data, delay_ms / 1000.0, bool(to_all))}

    def cmd_restart(self, down_seconds=2.0):
        down = min(max(float(down_seconds), 0.0), MAX_WAIT_S)
        return {"dropped": self.service.restart(down)}


def checked_followups(names):
    unknown = [n for n in names if n not in SYNC_FOLLOWUPS]
    if unknown:
        raise HomeError("sync follow-ups are among %s, not %s"
                        % (", ".join(SYNC_FOLLOWUPS), unknown))
    return names


def _text_arg(value, what):
    if not isinstance(value, str) or not value:
        raise HomeError("%s must be a non-empty string" % what)
    return value


def _strings(values, what):
    if not isinstance(values, list) or not all(isinstance(v, str) for v in values):
        raise HomeError("%s must be an array of strings" % what)
    return list(values)


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Stand-in for the hub vendor's local control service: \"!\"-framed "
                    "JSON on TCP 127.0.0.1, a home of devices from a JSON file, and a "
                    "JSON-lines control port for tests. Runs until SIGINT or SIGTERM.",
        epilog="The state file %s in the work folder gives pid, port and control_port; "
               "every request is appended to %s there. See README.md." % (
                   STATE_FILE, REQUEST_LOG_FILE))
    parser.add_argument("--port", type=int, default=5000,
                        help="hub port on 127.0.0.1 (default 5000; 0 picks a free port)")
    parser.add_argument("--control-port", type=int, default=0,
                        help="control port on 127.0.0.1 (default 0: a free port)")
    parser.add_argument("--workdir", default=".",
                        help="folder for the state file and the request log (default .)")
    parser.add_argument("--home", default=DEFAULT_HOME,
                        help="home of devices, JSON (default homes/demo.json beside this file)")
    parser.add_argument("--refuse-login", action="store_true",
                        help="answer every login with status \"failed\" and close")
    parser.add_argument("--sync-followups", default=",".join(DEFAULT_SYNC_FOLLOWUPS),
                        help="messages sent unasked after the SYNC_INFO answer, comma "
                             "separated, among %s (default: none)" % ",".join(SYNC_FOLLOWUPS))
    parser.add_argument("--max-frame", type=int, default=DEFAULT_MAX_FRAME,
                        help="longest frame accepted, bytes (default %(default)s)")
    parser.add_argument("--verbose", action="store_true", help="log raw frames too")
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535 or not 0 <= args.control_port <= 65535:
        parser.error("ports are 0 to 65535")
    if args.max_frame < 64:
        parser.error("--max-frame must be at least 64")
    try:
        args.sync_followups = checked_followups([s for s in args.sync_followups.split(",") if s])
    except HomeError as exc:
        parser.error(str(exc))
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    logging.basicConfig(level=logging.DEBUG if args.verbose else logging.INFO, stream=sys.stderr,
                        format="%(asctime)s hubservice %(levelname)s %(message)s")
    try:
        home = Home.from_file(args.home)
    except HomeError as exc:
        log.error("%s", exc)
        return 2
    os.makedirs(args.workdir, exist_ok=True)
    block_stop_signals()
    service = HubService(home, args.workdir, args.port, args.refuse_login,
                         args.sync_followups, args.max_frame)
    try:
        service.start()
        control = ControlPortServer(Control(service).handle, args.control_port)
    except OSError as exc:
        log.error("cannot listen: %s", exc)
        return 1
    control.start()

    def stop():
        # The service first: its stop also wakes control commands that wait on it.
        service.stop()
        control.stop()

    run_until_stopped(args.workdir, STATE_FILE, {
        "pid": os.getpid(), "host": "127.0.0.1", "port": service.port,
        "control_port": control.port, "home": os.path.abspath(args.home),
        "request_log": os.path.abspath(os.path.join(args.workdir, REQUEST_LOG_FILE))}, stop)
    return 0


if __name__ == "__main__":
    sys.exit(main())
