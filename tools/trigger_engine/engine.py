"""The trigger engine stand-in: the outside program that keeps the gateway's
triggers, evaluates their device conditions on datapoint updates and asks the
gateway to run the triggers that fire. Only the topics and messages under
"$zarni/trigger/" bind it; how it decides is its own.

What it keeps and does:
- the trigger set, from "list" ("all" replaces the set with its trigger,
  "add" adds one) and "update" ("new", "update", "delete"); it asks for the
  list with "$zarni/trigger/publish" whenever it connects;
- the last value of every datapoint of every device it heard of on
  "$zarni/trigger/device/datapoint/update";
- on such an update, every enabled trigger whose linkage conditions (kind 4)
  all hold now and did not all hold before fires: it sends
  {"trigger_id", "msg_id", "held"} on "$zarni/trigger/execute", "held" being
  the positions in the trigger's condition list of the conditions that held;
- compare methods: 0 equal, 1 the device's value greater, 2 less;
- a result 1 for a trigger starts that trigger's delay (the "delay" of its
  delay-trigger condition, kind 7, in seconds times the delay unit), after
  which it is sent an execute request;
- every message in and out is recorded; a message that breaks the protocol is
  kept in the error list.
"""

import json
import logging
import threading
import time
from typing import Dict, List, Optional

import paho.mqtt.client as mqtt

PREFIX = "$zarni/trigger/"
TOPIC_UPDATE = PREFIX + "update"
TOPIC_LIST = PREFIX + "list"
TOPIC_DATAPOINTS = PREFIX + "device/datapoint/update"
TOPIC_RESULT = PREFIX + "result"
TOPIC_EXECUTE = PREFIX + "execute"
TOPIC_PUBLISH = PREFIX + "publish"

CONDITION_LINKAGE = 4
CONDITION_DELAY_TRIGGER = 7
COMPARE_EQUAL, COMPARE_GREATER, COMPARE_LESS = 0, 1, 2
RESULT_DESCRIPTIONS = {0: "succeed", -1: "trigger not exists", -2: "id invalid"}

log = logging.getLogger("trigger_engine")


class EngineError(AssertionError):
    pass


def _holds(method, value, wanted):
    try:
        if method == COMPARE_EQUAL:
            return value == wanted
        if method == COMPARE_GREATER:
            return value > wanted
        if method == COMPARE_LESS:
            return value < wanted
    except TypeError:
        return False
    return False


class TriggerEngine:
    """The engine on the gateway's local broker, driven in the test's process."""

    def __init__(self, host: str, port: int, record_path: Optional[str] = None, delay_unit: float = 1.0,
                 client_id: str = "trigger-engine-standin"):
        self._lock = threading.Condition()
        self._triggers: Dict[int, dict] = {}
        self._devices: Dict[tuple, Dict[int, object]] = {}
        self._holding: Dict[int, bool] = {}
        self._records: List[dict] = []
        self._errors: List[dict] = []
        self._timers: List[threading.Timer] = []
        self._next_msg_id = 1
        self._record_file = open(record_path, "a", encoding="utf-8") if record_path else None
        self.delay_unit = delay_unit
        self.host, self.port = host, port
        self._connected = threading.Event()
        self.client = mqtt.Client(client_id=client_id, protocol=mqtt.MQTTv311)
        self.client.on_connect = self._on_connect
        self.client.on_message = self._on_message

    # -- lifecycle

    def start(self, timeout: float = 10) -> "TriggerEngine":
        self.client.connect(self.host, self.port)
        self.client.loop_start()
        if not self._connected.wait(timeout):
            raise EngineError("the engine could not connect to %s:%d" % (self.host, self.port))
        return self

    def stop(self):
        with self._lock:
            timers, self._timers = self._timers, []
        for timer in timers:
            timer.cancel()
        self.client.loop_stop()
        self.client.disconnect()
        if self._record_file:
            self._record_file.close()
            self._record_file = None

    def _on_connect(self, client, _userdata, _flags, rc):
        if rc != 0:
            return
        client.subscribe([(TOPIC_UPDATE, 0), (TOPIC_LIST, 0), (TOPIC_DATAPOINTS, 0), (TOPIC_RESULT, 0)])
        self.request_list()
        self._connected.set()

    # -- records

    def _record(self, direction, topic, payload: str, **extra):
        with self._lock:
            record = dict({"seq": len(self._records) + 1, "time": time.time(), "direction": direction,
                           "topic": topic, "payload": payload}, **extra)
            self._records.append(record)
            if self._record_file:
                self._record_file.write(json.dumps(record) + "\n")
                self._record_file.flush()
            self._lock.notify_all()
            return record

    def _error(self, record, text):
        with self._lock:
            self._errors.append({"seq": record["seq"], "topic": record["topic"], "error": text})
            self._lock.notify_all()
        log.warning("protocol error in %s: %s", record["topic"], text)

    def _send(self, topic, message, **extra):
        payload = json.dumps(message, separators=(",", ":"))
        self._record("out", topic, payload, **extra)
        self.client.publish(topic, payload, qos=0)

    # -- driving the gateway

    def request_list(self, payload: str = "{}"):
        self._record("out", TOPIC_PUBLISH, payload)
        self.client.publish(TOPIC_PUBLISH, payload, qos=0)

    def execute(self, trigger_id, msg_id=None, held=None, raw: Optional[str] = None) -> Optional[int]:
        """Asks the gateway to run a trigger; the msg_id sent (None for raw)."""
        if raw is not None:
            self._record("out", TOPIC_EXECUTE, raw)
            self.client.publish(TOPIC_EXECUTE, raw, qos=0)
            return None
        with self._lock:
            if msg_id is None:
                msg_id = self._next_msg_id
                self._next_msg_id += 1
        message = {"trigger_id": trigger_id, "msg_id": msg_id}
        if held is not None:
            message["held"] = held
        self._send(TOPIC_EXECUTE, message)
        return msg_id

    # -- hearing the gateway

    def _on_message(self, _client, _userdata, message):
        text = bytes(message.payload).decode("utf-8", "replace")
        record = self._record("in", message.topic, text)
        if not text.endswith("\n") or text.endswith("\n\n"):
            self._error(record, "not one line of JSON with one newline after it")
        try:
            body = json.loads(text)
        except ValueError:
            self._error(record, "not JSON")
            return
        if not isinstance(body, dict):
            self._error(record, "not a JSON object")
            return
        handler = {TOPIC_UPDATE: self._on_update, TOPIC_LIST: self._on_list, TOPIC_DATAPOINTS: self._on_datapoints,
                   TOPIC_RESULT: self._on_result}.get(message.topic)
        if handler:
            handler(record, body)

    def _check_trigger(self, record, trigger) -> bool:
        members = {"conditions": list, "actions": list, "trigger_id": int, "name": str, "enable": bool}
        if not isinstance(trigger, dict):
            self._error(record, "trigger is not an object")
            return False
        for name, kind in members.items():
            if not isinstance(trigger.get(name), kind):
                self._error(record, "trigger member %s missing or of the wrong type" % name)
                return False
        if trigger["actions"]:
            self._error(record, "the engine is sent no actions")
        return True

    def _on_update(self, record, body):
        action, trigger_id = body.get("action"), body.get("trigger_id")
        if not isinstance(trigger_id, int) or action not in ("new", "update", "delete"):
            self._error(record, "update without trigger_id or with action %r" % action)
            return
        with self._lock:
            if action == "delete":
                self._triggers.pop(trigger_id, None)
                self._holding.pop(trigger_id, None)
            elif self._check_trigger(record, body.get("trigger")):
                if body["trigger"]["trigger_id"] != trigger_id:
                    self._error(record, "trigger_id differs from the trigger's")
                self._triggers[trigger_id] = body["trigger"]
            self._lock.notify_all()

    def _on_list(self, record, body):
        triggers, action = body.get("triggers"), body.get("action")
        if action not in ("all", "add") or not isinstance(triggers, list) or len(triggers) != 1:
            self._error(record, "list message with action %r and %r" % (action, triggers))
            return
        trigger = triggers[0]
        if not self._check_trigger(record, trigger):
            return
        with self._lock:
            if action == "all":
                self._triggers.clear()
                self._holding.clear()
            self._triggers[trigger["trigger_id"]] = trigger
            self._lock.notify_all()

    def _on_datapoints(self, record, body):
        product_id, mac = body.get("product_id"), body.get("mac")
        if not isinstance(product_id, str) or not isinstance(mac, str):
            self._error(record, "datapoint update without product_id or mac")
            return
        points = body.get("datapoints", [])
        if not isinstance(points, list):
            self._error(record, "datapoints is not a list")
            return
        with self._lock:
            state = self._devices.setdefault((mac.upper(), product_id), {})
            for point in points:
                if isinstance(point, dict) and isinstance(point.get("index"), int) and "value" in point:
                    state[point["index"]] = point["value"]
                else:
                    self._error(record, "datapoint without index or value: %r" % (point,))
            firing = self._evaluate()
        for trigger_id, held in firing:
            self.execute(trigger_id, held=held)

    def _condition_holds(self, condition) -> bool:
        mac = condition.get("mac")
        state = self._devices.get((mac.upper() if isinstance(mac, str) else None, condition.get("product_id")))
        if state is None:
            return False
        for point in condition.get("datapoints") or []:
            index = point.get("index")
            if index not in state or not _holds(condition.get("compare_method"), state[index], point.get("value")):
                return False
        return True

    def _evaluate(self):
        """Triggers whose linkage conditions all hold now and did not before."""
        firing = []
        for trigger_id, trigger in self._triggers.items():
            positions = [i for i, c in enumerate(trigger["conditions"])
                         if isinstance(c, dict) and c.get("type") == CONDITION_LINKAGE]
            if not positions:
                continue
            held = [i for i in positions if self._condition_holds(trigger["conditions"][i])]
            holds = len(held) == len(positions)
            was = self._holding.get(trigger_id, False)
            self._holding[trigger_id] = holds
            if holds and not was and trigger["enable"]:
                firing.append((trigger_id, held))
        return firing

    def _on_result(self, record, body):
        for name, kind in (("msg_id", int), ("trigger_id", int), ("result", int), ("desc", str)):
            if not isinstance(body.get(name), kind):
                self._error(record, "result member %s missing or of the wrong type" % name)
                return
        wanted = RESULT_DESCRIPTIONS.get(body["result"], "unknown")
        if body["desc"] != wanted:
            self._error(record, "desc %r for result %d" % (body["desc"], body["result"]))
        if body["result"] == 1:
            self._start_delay(body["trigger_id"])

    def _start_delay(self, trigger_id):
        with self._lock:
            trigger = self._triggers.get(trigger_id)
            delays = [c.get("delay", 0) for c in (trigger or {}).get("conditions", [])
                      if isinstance(c, dict) and c.get("type") == CONDITION_DELAY_TRIGGER]
            if not delays:
                return
            timer = threading.Timer(max(0, delays[0]) * self.delay_unit, self.execute, args=(trigger_id,))
            timer.daemon = True
            self._timers.append(timer)
        self._record("note", TOPIC_RESULT, "", delay_started=trigger_id)
        timer.start()

    # -- what the test asks

    def triggers(self) -> Dict[int, dict]:
        with self._lock:
            return {trigger_id: json.loads(json.dumps(trigger)) for trigger_id, trigger in self._triggers.items()}

    def records(self, topic=None, direction=None, since=0) -> List[dict]:
        with self._lock:
            return [dict(r) for r in self._records
                    if r["seq"] > since and (topic is None or r["topic"] == topic)
                    and (direction is None or r["direction"] == direction)]

    def last_seq(self) -> int:
        with self._lock:
            return len(self._records)

    def errors(self) -> List[dict]:
        with self._lock:
            return list(self._errors)

    def results(self, since=0) -> List[dict]:
        return [json.loads(r["payload"]) for r in self.records(TOPIC_RESULT, "in", since)]

    def executes(self, since=0) -> List[dict]:
        return [json.loads(r["payload"]) for r in self.records(TOPIC_EXECUTE, "out", since)]

    def wait(self, condition, timeout=10.0, what="condition"):
        """condition() is called under the engine's lock whenever a record
        arrives; its first true value is returned."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                value = condition()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise EngineError("timed out waiting for %s" % what)
                self._lock.wait(left)

    def wait_result(self, msg_id, trigger_id=None, since=0, timeout=10.0) -> dict:
        def found():
            for result in self.results(since):
                if result.get("msg_id") == msg_id and (trigger_id is None or result.get("trigger_id") == trigger_id):
                    return result
            return None
        return self.wait(found, timeout, "result of msg_id %s" % msg_id)

    def wait_triggers(self, predicate, timeout=10.0, what="trigger set") -> Dict[int, dict]:
        return self.wait(lambda: (lambda t: t if predicate(t) else None)(self.triggers()), timeout, what)
