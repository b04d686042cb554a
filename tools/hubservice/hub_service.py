"""The hub port of the control service stand-in: the clients on TCP
127.0.0.1, their "!"-framed requests recorded with their arrival times and
answered from the home, and what the service sends them, answers, events and
raw bytes.
"""

import collections
import json
import logging
import os
import re
import socket
import struct
import threading
import time

from ..common import net
from .hub_controls import Controls
from .hub_frames import DEFAULT_MAX_FRAME, FrameScanner, encode
from .hub_home import HomeError
from .hub_requests import CONTROLS, LOGIN_OPCODES, LOGIN_PASSWORD, LOGIN_USER, failure, message, request_problem

REQUEST_LOG_FILE = "requests.jsonl"
# What a hub may send unasked after answering "SYNC_INFO". A real hub need not
# send either, so by default the answer is all the client gets.
SYNC_FOLLOWUPS = ("NEW_DEVICES", "SYNC_INFO_PUSH")
DEFAULT_SYNC_FOLLOWUPS = ()
SEND_TIMEOUT_S = 5
MAX_LOG_ENTRIES = 100000
MAX_CLIENTS = 64

log = logging.getLogger("hubservice")
_PASSWORD_RE = re.compile(r'("password"\s*:\s*")((?:[^"\\]|\\.)*)(")')


def masked(text):
    return _PASSWORD_RE.sub(r"\1***\3", text)


class Connection:
    """One client of the hub port."""

    def __init__(self, sock, conn_id, peer):
        self.sock = sock
        self.conn_id = conn_id
        self.peer = peer
        self.logged_in = False
        # Set under the service's lock when the service drops the client, which
        # leaves the service's list of clients then and there: its serving
        # thread may still be reading what came before, but from then on it
        # neither logs in nor hears anything, and no later restart counts it.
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
            self._conns.clear()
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
            targets = [c for c in self._conns.values() if to_all or c.logged_in]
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


def checked_followups(names):
    unknown = [n for n in names if n not in SYNC_FOLLOWUPS]
    if unknown:
        raise HomeError("sync follow-ups are among %s, not %s"
                        % (", ".join(SYNC_FOLLOWUPS), unknown))
    return names
