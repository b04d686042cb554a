"""The home that the hub stand-in serves: devices, rooms, central air
conditioning, and the views of them that the hub's messages carry.

Every method that changes the home raises HomeError with a text for the
answer when the request cannot be applied; the home is then unchanged.
"""

import copy
import json
import re

ZIGBEE3_GW_TYPE = "6"

# Hub product id -> (operate type, number of channels of a newly joined device).
PRODUCTS = {
    3022: ("3", 1),
    3023: ("3", 2),
    3024: ("3", 3),
    3069: ("510", 1),
    3026: ("1006", 1),
    3027: ("1007", 1),
    3025: ("11503", 1),
    3055: ("3004", 1),
    3054: ("3504", 1),
    3057: ("11002", 1),
    3049: ("3007", 1),
    3051: ("3497", 1),
    3029: ("12504", 1),
    3030: ("12503", 1),
    3032: ("14002", 1),
    3028: ("507", 1),
    3031: ("15002", 1),
    142: ("15003", 1),
    3062: ("12001", 1),
}

CENTRAL_AC_GW_PRODUCT = 3062
INDOOR_UNIT_OPERATE = "-13"

# Operate type -> family of status.
OPERATE_FAMILY = {
    "1": "switch", "3": "switch", "510": "switch",
    "1001": "curtain", "1006": "curtain", "1007": "curtain",
    "11502": "scene_panel", "11503": "scene_panel",
    "3004": "bool_sensor", "3007": "bool_sensor",
    "11002": "alertor",
    "3504": "sos",
    "3497": "door",
    "507": "dimmer",
    "12503": "floor_heating", "12504": "floor_heating",
    "14002": "fresh_air",
    "15002": "fan_coil", "15003": "fan_coil",
    "12001": "central_ac_gw",
    INDOOR_UNIT_OPERATE: "indoor_unit",
}

# Family -> (opcode of its status event, status of a new device).
FAMILIES = {
    "switch": ("SWITCH", "OFF"),
    "curtain": ("CURTAIN_STATUS", "CLOSE"),
    "scene_panel": ("SHORTCUT_PANEL_ACTIVE", {"key": 0}),
    "bool_sensor": ("SENSOR_BOOL_STATUS", {"alarm": {"normal": 1}, "battery": 100}),
    "alertor": ("ZIGBEE_ALERTOR_STATUS", {"alarm": 0, "battery": 100, "sound": 0, "power": 1}),
    "sos": ("SOS_STATUS", {"alarm": 0, "battery": 100}),
    "door": ("SENSOR_BOOL", {"status": "CLOSE", "battery": 100}),
    "dimmer": ("DIMMABLE_LIGHT_STATUS", {"switch": "ON", "bri": 100}),
    "floor_heating": ("FLOOR_HEATING_DEV_STATUS", {
        "on": True, "run_model": "MANUAL",
        "work_temperature": 22, "current_real_temperature": 20}),
    "fresh_air": ("CORVEL_FRESH_AIR_STATUS", {
        "on": True, "speed": 1, "runModel": "MANUAL", "cur_temperature": 22,
        "time_off": "00:00", "filterScreenAlarmTime": 4000, "filterScreenWorkTime": 0}),
    "fan_coil": ("FAN_COIL_STATUS", {
        "on": True, "fan_speed": "AUTO", "room_temperature": 25,
        "setting_temperature": 26, "run_model": "COLD", "lock": False,
        "timing_shutdown": {"enable": False, "time": "00:00"}}),
    "central_ac_gw": ("CENTRAL_AC_GW_STATUS", {"num": 0}),
    "indoor_unit": ("CENTRAL_AC_INDOOR_UNIT_STATUS", {
        "on": True, "roomTemperature": 26.0, "settingTemperature": 24.0,
        "fanSpeed": "LOW", "runModel": "COLD"}),
}

# Operate types whose channel answers "SWITCH".
SWITCHABLE_FAMILIES = ("switch", "dimmer")

UNPLACED_ROOM = -1
MAX_NAME_BYTES = 256
_MAC_RE = re.compile(r"^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5,7}$")
_FIRST_NEW_NODE = 100
_FIRST_JOIN_MAC = 0xA0000001


class HomeError(Exception):
    """A request or a home file that cannot be applied."""


def mac_key(mac):
    """The MAC as the gateway sees it: separators removed, upper case."""
    return mac.replace(":", "").upper()


def _text(value, what, limit=MAX_NAME_BYTES):
    if not isinstance(value, str):
        raise HomeError("%s must be a string" % what)
    if len(value.encode("utf-8")) > limit:
        raise HomeError("%s longer than %d bytes" % (what, limit))
    return value


def _int(value, what):
    """Integers may come as JSON numbers or as decimal text."""
    if isinstance(value, bool):
        raise HomeError("%s must be an integer" % what)
    if isinstance(value, int):
        return value
    if isinstance(value, str) and re.fullmatch(r"-?\d{1,9}", value.strip()):
        return int(value)
    raise HomeError("%s must be an integer" % what)


def merge_status(current, change):
    """Objects are merged member by member (one level into nested objects);
    any other value replaces the status."""
    if not isinstance(current, dict) or not isinstance(change, dict):
        return copy.deepcopy(change)
    merged = copy.deepcopy(current)
    for key, value in change.items():
        if isinstance(merged.get(key), dict) and isinstance(value, dict):
            merged[key].update(copy.deepcopy(value))
        else:
            merged[key] = copy.deepcopy(value)
    return merged


class Node:
    """One controllable channel of a device, known to the hub by its node id."""

    def __init__(self, nodeid, operate_type, mac, channel, name, room_id, status):
        self.nodeid = nodeid
        self.operate_type = operate_type
        self.mac = mac
        self.channel = channel
        self.name = name
        self.room_id = room_id
        self.icon = ""
        self.pos = ""
        family = OPERATE_FAMILY.get(operate_type)
        self.family = family
        if status is None:
            status = copy.deepcopy(FAMILIES[family][1]) if family else ""
        self.status = status

    @property
    def status_opcode(self):
        return FAMILIES[self.family][0] if self.family else None

    def entry(self):
        return {
            "operate_type": self.operate_type, "nodeid": self.nodeid,
            "mac": self.mac, "channel": self.channel, "room_id": self.room_id,
            "name": self.name, "device_icon": self.icon, "device_pos": self.pos,
        }

    def status_entry(self):
        return {"opcode": self.status_opcode, "nodeid": self.nodeid,
                "arg": copy.deepcopy(self.status)}

    def new_entry(self):
        entry = self.entry()
        entry["status"] = {"opcode": self.status_opcode, "arg": copy.deepcopy(self.status)}
        return entry


class IndoorUnit(Node):
    """An indoor unit behind a central air-conditioning gateway."""

    def __init__(self, unit_id, gateway, nodeid, mac, name, room_id, status):
        super().__init__(nodeid, INDOOR_UNIT_OPERATE, mac, "1", name, room_id, status)
        self.unit_id = unit_id
        self.gateway = gateway

    def entry(self):
        entry = super().entry()
        entry.update({
            "id": self.unit_id,
            "central_ac_gw_id": self.gateway.gw_id,
            "bind_central_ac_gw_node_id": self.gateway.bound_nodeid,
        })
        return entry


class Device:
    """One physical Zigbee device bound to the hub."""

    def __init__(self, mac, product_id, operate_type, online=True):
        self.mac = mac
        self.product_id = product_id
        self.operate_type = operate_type
        self.online = online
        self.nodes = []

    @property
    def online_status(self):
        return 1 if self.online else 2

    def hw_info(self):
        return {"mac": self.mac, "product_id": self.product_id,
                "online_status": self.online_status}

    def snapshot(self):
        return {"mac": self.mac, "product_id": self.product_id,
                "operate_type": self.operate_type, "online": self.online,
                "channels": [dict(n.entry(), status=copy.deepcopy(n.status))
                             for n in self.nodes]}


class AcGateway:
    """A central air-conditioning gateway, bound to the node of a 3062 device."""

    def __init__(self, gw_id, device, name, room_id):
        self.gw_id = gw_id
        self.device = device
        self.name = name
        self.room_id = room_id
        self.units = []

    @property
    def bound_nodeid(self):
        return self.device.nodes[0].nodeid

    def entry(self):
        return {"id": self.gw_id, "bind_central_ac_gw_node_id": self.bound_nodeid,
                "mac": self.device.mac, "name": self.name, "room_id": self.room_id,
                "indoor_unit_num": len(self.units)}


class Home:
    def __init__(self, data):
        if not isinstance(data, dict):
            raise HomeError("the home must be a JSON object")
        self.net_open = False
        self._rooms = []
        self._devices = {}
        self._ac_gateways = {}
        self._nodes = {}
        self._next_join_mac = _FIRST_JOIN_MAC
        self._load_ccu(data.get("ccu", {}))
        for room in data.get("rooms", []):
            self._load_room(room)
        for device in data.get("devices", []):
            self._load_device(device)
        for gateway in data.get("central_ac_gws", []):
            self._load_ac_gateway(gateway)

    @classmethod
    def from_file(cls, path):
        try:
            with open(path, encoding="utf-8") as handle:
                data = json.load(handle)
        except (OSError, ValueError) as exc:
            raise HomeError("cannot read home file %s: %s" % (path, exc)) from exc
        return cls(data)

    # Loading

    def _load_ccu(self, ccu):
        if not isinstance(ccu, dict):
            raise HomeError("ccu must be an object")
        self.ccu_id = _text(ccu.get("ccu_id", "RQ000000000001"), "ccu_id")
        self.version = _text(ccu.get("version", "1.0.0"), "version")
        gw_list = ccu.get("gw_list", [
            {"gw_nodeid": "1", "gw_type": "1", "gw_link": "1"},
            {"gw_nodeid": "2", "gw_type": ZIGBEE3_GW_TYPE, "gw_link": "1"},
        ])
        if not isinstance(gw_list, list):
            raise HomeError("gw_list must be an array")
        self.gw_list = []
        for gw in gw_list:
            if not isinstance(gw, dict):
                raise HomeError("gw_list entries must be objects")
            entry = {key: _text(gw.get(key, ""), key)
                     for key in ("gw_nodeid", "gw_type", "gw_link")}
            self._claim_nodeid(entry["gw_nodeid"], None)
            self.gw_list.append(entry)

    def _load_room(self, room):
        if not isinstance(room, dict):
            raise HomeError("rooms must be objects")
        room_id = _int(room.get("id"), "room id")
        if room_id < 0 or self._room(room_id) is not None:
            raise HomeError("room id %s is negative or repeated" % room_id)
        self._rooms.append(self._room_record(room_id, room))

    @staticmethod
    def _room_record(room_id, fields):
        return {"id": room_id,
                "name": _text(fields.get("name", ""), "room name"),
                "room_icon": _text(fields.get("room_icon", "a_0"), "room_icon"),
                "floor_id": str(fields.get("floor_id", "1")),
                "room_pos": str(fields.get("room_pos", "1"))}

    def _load_device(self, entry):
        if not isinstance(entry, dict):
            raise HomeError("devices must be objects")
        mac = self._checked_new_mac(entry.get("mac"))
        product_id = _int(entry.get("product_id"), "product_id")
        operate_type = self._operate_type(product_id, entry.get("operate_type"))
        device = Device(mac, product_id, operate_type, bool(entry.get("online", True)))
        channels = entry.get("channels")
        if not isinstance(channels, list) or not channels:
            raise HomeError("device %s needs a non-empty channels array" % mac)
        for index, channel in enumerate(channels, start=1):
            if not isinstance(channel, dict):
                raise HomeError("channels of %s must be objects" % mac)
            node = Node(_text(channel.get("nodeid"), "nodeid"), operate_type, mac,
                        _text(str(channel.get("channel", index)), "channel"),
                        _text(channel.get("name", ""), "name"),
                        self._checked_room(channel.get("room_id", UNPLACED_ROOM)),
                        copy.deepcopy(channel.get("status")))
            node.icon = _text(channel.get("device_icon", ""), "device_icon")
            node.pos = _text(str(channel.get("device_pos", "")), "device_pos")
            self._claim_nodeid(node.nodeid, node)
            device.nodes.append(node)
        self._devices[mac_key(mac)] = device

    def _load_ac_gateway(self, entry):
        if not isinstance(entry, dict):
            raise HomeError("central_ac_gws must be objects")
        gw_id = _text(entry.get("id"), "central AC gateway id")
        device = self._devices.get(mac_key(_text(entry.get("device_mac", ""), "device_mac")))
        if not gw_id or gw_id in self._ac_gateways:
            raise HomeError("central AC gateway id %r is empty or repeated" % gw_id)
        if device is None or device.product_id != CENTRAL_AC_GW_PRODUCT:
            raise HomeError("central AC gateway %s needs the MAC of a %d device"
                            % (gw_id, CENTRAL_AC_GW_PRODUCT))
        gateway = AcGateway(gw_id, device, _text(entry.get("name", ""), "name"),
                            self._checked_room(entry.get("room_id", UNPLACED_ROOM)))
        self._ac_gateways[gw_id] = gateway
        for unit in entry.get("indoor_units", []):
            if not isinstance(unit, dict):
                raise HomeError("indoor_units must be objects")
            node = IndoorUnit(_text(str(unit.get("id", len(gateway.units) + 1)), "unit id"),
                              gateway, _text(unit.get("nodeid"), "nodeid"),
                              self._checked_new_mac(unit.get("mac")),
                              _text(unit.get("name", ""), "name"),
                              self._checked_room(unit.get("room_id", UNPLACED_ROOM)),
                              copy.deepcopy(unit.get("status")))
            self._claim_nodeid(node.nodeid, node)
            gateway.units.append(node)

    def _checked_new_mac(self, mac):
        if not isinstance(mac, str) or not _MAC_RE.match(mac):
            raise HomeError("MAC %r is not 6 or 8 hexadecimal bytes separated by ':'" % (mac,))
        if self._mac_taken(mac):
            raise HomeError("MAC %s is repeated" % mac)
        return mac

    def _mac_taken(self, mac):
        key = mac_key(mac)
        if key in self._devices:
            return True
        return any(mac_key(u.mac) == key for g in self._ac_gateways.values() for u in g.units)

    @staticmethod
    def _operate_type(product_id, given):
        if given is not None:
            return _text(str(given), "operate_type")
        if product_id not in PRODUCTS:
            raise HomeError("product %s has no known operate type; give operate_type" % product_id)
        return PRODUCTS[product_id][0]

    def _claim_nodeid(self, nodeid, node):
        if not nodeid or nodeid == "*" or nodeid in self._nodes:
            raise HomeError("node id %r is empty, '*' or repeated" % nodeid)
        self._nodes[nodeid] = node

    def _checked_room(self, value):
        room_id = _int(value, "room_id")
        if room_id != UNPLACED_ROOM and self._room(room_id) is None:
            raise HomeError("room %s does not exist" % room_id)
        return room_id

    def _room(self, room_id):
        return next((r for r in self._rooms if r["id"] == room_id), None)

    # Views carried by the hub's messages

    def hw_info(self):
        return [d.hw_info() for d in self._devices.values()]

    def ccu_info(self):
        return {"ccu_id": self.ccu_id, "version": self.version,
                "gw_list": copy.deepcopy(self.gw_list)}

    def _all_units(self):
        return [u for g in self._ac_gateways.values() for u in g.units]

    def _device_nodes(self):
        return [n for d in self._devices.values() for n in d.nodes]

    def sync_info(self):
        nodes = self._device_nodes()
        units = self._all_units()
        return {
            "device_status": [n.status_entry() for n in nodes + units],
            "devices": [n.entry() for n in nodes],
            "rooms": copy.deepcopy(self._rooms),
            "central_ac_indoorunits": [u.entry() for u in units],
            "central_ac_gws": [g.entry() for g in self._ac_gateways.values()],
        }

    def unplaced_new_devices(self):
        """What the hub lists as new after a full sync: what is not yet in a room."""
        return {
            "new_devices": [n.new_entry() for n in self._device_nodes()
                            if n.room_id == UNPLACED_ROOM],
            "new_central_ac_indoorunits": [u.new_entry() for u in self._all_units()
                                           if u.room_id == UNPLACED_ROOM],
            "new_central_ac_gws": [g.entry() for g in self._ac_gateways.values()
                                   if g.room_id == UNPLACED_ROOM],
        }

    @staticmethod
    def joined_new_devices(device, gateway):
        return {
            "new_devices": [n.new_entry() for n in device.nodes],
            "new_central_ac_indoorunits": [u.new_entry() for u in gateway.units] if gateway else [],
            "new_central_ac_gws": [gateway.entry()] if gateway else [],
        }

    def snapshot(self):
        return {
            "ccu": self.ccu_info(), "net_open": self.net_open,
            "rooms": copy.deepcopy(self._rooms),
            "devices": [d.snapshot() for d in self._devices.values()],
            "central_ac_gws": [dict(g.entry(), indoor_units=[
                dict(u.entry(), status=copy.deepcopy(u.status)) for u in g.units])
                for g in self._ac_gateways.values()],
        }

    # Look-ups

    def node(self, nodeid):
        return self._nodes.get(nodeid)

    def device(self, mac):
        if not isinstance(mac, str):
            return None
        return self._devices.get(mac_key(mac))

    def zigbee3_gateway_node(self):
        return next((g["gw_nodeid"] for g in self.gw_list
                     if g["gw_type"] == ZIGBEE3_GW_TYPE), None)

    def is_zigbee3_gateway(self, nodeid):
        return any(g["gw_nodeid"] == nodeid and g["gw_type"] == ZIGBEE3_GW_TYPE
                   for g in self.gw_list)

    # Changes requested by the hub's clients

    def add_room(self, arg):
        if not isinstance(arg, dict) or not arg.get("name"):
            raise HomeError("ADD_ROOM needs an object with a name")
        room_id = max([r["id"] for r in self._rooms], default=0) + 1
        self._rooms.append(self._room_record(room_id, arg))
        return room_id

    def setup_node(self, nodeid, arg):
        node = self._nodes.get(nodeid)
        if not isinstance(node, Node) or isinstance(node, IndoorUnit):
            raise HomeError("node %s is not a device channel" % nodeid)
        self._apply_placement(node, arg, ("name", "room_id", "device_icon", "device_pos"))
        return node.entry()

    def set_indoor_unit(self, nodeid, arg):
        node = self._nodes.get(nodeid)
        if not isinstance(node, IndoorUnit):
            raise HomeError("node %s is not a central AC indoor unit" % nodeid)
        self._apply_placement(node, arg, ("name", "room_id"))
        return node.entry()

    def set_ac_gateway(self, gw_id, arg):
        gateway = self._ac_gateways.get(gw_id)
        if gateway is None:
            raise HomeError("no central AC gateway with id %s" % gw_id)
        self._apply_placement(gateway, arg, ("name", "room_id"))
        return gateway.entry()

    def _apply_placement(self, target, arg, allowed):
        if not isinstance(arg, dict):
            raise HomeError("the argument must be an object")
        changes = {}
        if "room_id" in allowed and "room_id" in arg:
            changes["room_id"] = self._checked_room(arg["room_id"])
        if "name" in arg:
            changes["name"] = _text(arg["name"], "name")
        if "device_icon" in allowed and "device_icon" in arg:
            changes["icon"] = _text(arg["device_icon"], "device_icon")
        if "device_pos" in allowed and "device_pos" in arg:
            changes["pos"] = _text(str(arg["device_pos"]), "device_pos")
        for attribute, value in changes.items():
            setattr(target, attribute, value)

    def switch(self, nodeid, state):
        """Sets a channel "ON" or "OFF"; returns the node."""
        node = self._nodes.get(nodeid)
        if not isinstance(node, Node) or node.family not in SWITCHABLE_FAMILIES:
            raise HomeError("node %s cannot be switched" % nodeid)
        if state not in ("ON", "OFF"):
            raise HomeError("SWITCH needs \"ON\" or \"OFF\", not %r" % (state,))
        if node.family == "dimmer":
            node.status = merge_status(node.status, {"switch": state})
        else:
            node.status = state
        return node

    def control(self, nodeid, family, arg):
        """Applies a control request's arg, shaped like the node's status, to
        a node of that family; returns the node."""
        node = self._nodes.get(nodeid)
        if not isinstance(node, Node) or node.family != family:
            raise HomeError("node %s is no %s" % (nodeid, family.replace("_", " ")))
        node.status = merge_status(node.status, arg)
        return node

    @staticmethod
    def switch_state(node):
        return node.status.get("switch", "OFF") if node.family == "dimmer" else node.status

    def delete_device(self, mac):
        """Removes a device, and the central AC gateway bound to it; returns it."""
        device = self.device(mac)
        if device is None:
            raise HomeError("no device with MAC %s" % mac)
        for gateway in list(self._ac_gateways.values()):
            if gateway.device is device:
                self._drop_ac_gateway(gateway)
        for node in device.nodes:
            self._nodes.pop(node.nodeid, None)
        del self._devices[mac_key(device.mac)]
        return device

    def delete_ac_gateway(self, gw_id):
        """Removes a central AC gateway with its indoor units and its device."""
        gateway = self._ac_gateways.get(gw_id)
        if gateway is None:
            raise HomeError("no central AC gateway with id %s" % gw_id)
        return self.delete_device(gateway.device.mac)

    def _drop_ac_gateway(self, gateway):
        for unit in gateway.units:
            self._nodes.pop(unit.nodeid, None)
        del self._ac_gateways[gateway.gw_id]

    # Changes made at the hub itself (driven by tests)

    def join(self, product_id, mac=None, operate_type=None, channels=None, indoor_units=None):
        """Adds a newly joined device; returns (device, central AC gateway or None)."""
        product_id = _int(product_id, "product_id")
        operate_type = self._operate_type(product_id, operate_type)
        count = _int(channels, "channels") if channels is not None else \
            PRODUCTS.get(product_id, (None, 1))[1]
        if not 1 <= count <= 8:
            raise HomeError("a device has 1 to 8 channels")
        units = _int(indoor_units, "indoor_units") if indoor_units is not None else 2
        if not 0 <= units <= 64:
            raise HomeError("a central AC gateway has 0 to 64 indoor units")
        mac = self._checked_new_mac(mac) if mac is not None else self._new_mac()
        device = Device(mac, product_id, operate_type)
        for channel in range(1, count + 1):
            nodeid = self._new_nodeid()
            node = Node(nodeid, operate_type, mac, str(channel), "dev" + nodeid,
                        UNPLACED_ROOM, None)
            self._nodes[nodeid] = node
            device.nodes.append(node)
        self._devices[mac_key(mac)] = device
        gateway = None
        if product_id == CENTRAL_AC_GW_PRODUCT:
            gateway = self._join_ac_gateway(device, units)
        return device, gateway

    def _join_ac_gateway(self, device, count):
        numbers = [int(i) for i in self._ac_gateways if i.isdigit()]
        gw_id = str(max(numbers, default=0) + 1)
        gateway = AcGateway(gw_id, device, "", UNPLACED_ROOM)
        self._ac_gateways[gw_id] = gateway
        for number in range(1, count + 1):
            nodeid = self._new_nodeid()
            unit = IndoorUnit(str(number), gateway, nodeid, self._new_mac(),
                              "dev" + nodeid, UNPLACED_ROOM, None)
            self._nodes[nodeid] = unit
            gateway.units.append(unit)
        return gateway

    def _new_nodeid(self):
        numbers = [int(n) for n in self._nodes if n.isdigit()]
        return str(max(numbers + [_FIRST_NEW_NODE], default=_FIRST_NEW_NODE) + 1)

    def _new_mac(self):
        while True:
            value = self._next_join_mac
            self._next_join_mac += 1
            mac = "00:12:4B:00:" + ":".join("%02X" % ((value >> s) & 0xFF) for s in (24, 16, 8, 0))
            if not self._mac_taken(mac):
                return mac

    def set_online(self, mac, online):
        device = self.device(mac)
        if device is None:
            raise HomeError("no device with MAC %s" % mac)
        device.online = online
        return device

    def update_status(self, nodeid, change):
        node = self._nodes.get(nodeid)
        if not isinstance(node, Node):
            raise HomeError("no device node %s" % nodeid)
        node.status = merge_status(node.status, change)
        return node

    def delete_room(self, room_id):
        room_id = _int(room_id, "room id")
        room = self._room(room_id)
        if room is None:
            raise HomeError("room %s does not exist" % room_id)
        self._rooms.remove(room)
        placed = self._device_nodes() + self._all_units() + list(self._ac_gateways.values())
        for target in placed:
            if target.room_id == room_id:
                target.room_id = UNPLACED_ROOM
