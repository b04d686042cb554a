"""The control requests of the device families whose opcode or arg the hub's
protocol leaves open, as the adapter's device family table
(adapter/src/devices/families.json) fixes them. The stand-in takes exactly
these shapes and refuses every other: an arg is either {member: value} with
one member, or the bare value, and the value is one of the table's hub values
or a number within the table's bounds (datapoint bounds / divisor)."""

import json
import numbers
import os

FAMILIES_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                             "adapter", "src", "devices", "families.json")
BOOL_TYPE = 1
INDOOR_UNIT_OPCODE = "SET_CENTRAL_AC_INDOOR_UNIT"
INDOOR_UNIT_REQUESTER = "RQ_CentralAC"
CONTROL_REQUESTER = "RQ_Server"

# Control opcode -> the family of node it acts on (the stand-in's families,
# hub_home.FAMILIES). A table opcode missing here stops the stand-in.
FAMILY_OF_OPCODE = {
    "CURTAIN_CONTROL": "curtain",
    "ADJUST_LUMINANCE": "dimmer",
    "SET_WORK_TEMPERATURE": "floor_heating",
    "SET_WORK_MODEL": "floor_heating",
    "FRESH_AIR_SWITCH": "fresh_air",
    "FRESH_AIR_SPEED_SET": "fresh_air",
    "FRESH_AIR_RUN_MODEL": "fresh_air",
    "FAN_COIL_SET_RUN_MODEL": "fan_coil",
    "FAN_COIL_SET_FUN_SPEED": "fan_coil",
    "FAN_COIL_SET_TEMPERATURE": "fan_coil",
    "FAN_COIL_SET_LOCK_STATUS": "fan_coil",
    INDOOR_UNIT_OPCODE: "indoor_unit",
}


class Shape:
    """One allowed arg of a control opcode."""

    def __init__(self, datapoint):
        control = datapoint["control"]
        self.member = control.get("member")
        self.values = sorted(set(control.get("values", {}).values()))
        self.boolean = datapoint["type"] == BOOL_TYPE
        divisor = control.get("divisor", 1)
        self.whole = divisor == 1
        self.low = control["min"] / divisor if "min" in control else None
        self.high = control["max"] / divisor if "max" in control else None

    def key(self):
        return (self.member, tuple(self.values), self.boolean, self.whole, self.low, self.high)

    def value_problem(self, value):
        if self.values:
            return None if value in self.values else "value must be one of %s" % ", ".join(self.values)
        if self.boolean:
            return None if isinstance(value, bool) else "value must be true or false"
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            return "value must be a number"
        if self.whole and not isinstance(value, int):
            return "value must be an integer"
        if (self.low is not None and value < self.low) or (self.high is not None and value > self.high):
            return "value must be within %s..%s" % (self.low, self.high)
        return None

    def problem(self, arg):
        if self.member is None:
            return self.value_problem(arg)
        if not isinstance(arg, dict) or list(arg) != [self.member]:
            return "arg must be {%r: value}" % self.member
        return self.value_problem(arg[self.member])


class Controls:
    """Control opcode -> family and allowed shapes, from the family table."""

    def __init__(self, path=FAMILIES_FILE):
        with open(path, encoding="utf-8") as f:
            table = json.load(f)
        self.shapes = {}
        self.status_opcodes = set(table.get("status_opcodes", {}).get("open", []))
        for product in table["products"]:
            for datapoint in product["datapoints"]:
                control = datapoint.get("control")
                if not control or not control.get("open"):
                    continue
                opcode = control["opcode"]
                if opcode not in FAMILY_OF_OPCODE:
                    raise ValueError("control opcode %s of %s has no family here" % (opcode, path))
                shapes = self.shapes.setdefault(opcode, {})
                shape = Shape(datapoint)
                shapes[shape.key()] = shape

    def governs(self, request):
        """Whether this request is a control request of the table."""
        opcode = request.get("opcode")
        if opcode not in self.shapes:
            return False
        # The indoor units are also placed in a room under this opcode.
        return opcode != INDOOR_UNIT_OPCODE or request.get("requester") == INDOOR_UNIT_REQUESTER

    def problem(self, request):
        """Why a control request differs from the table, or None."""
        opcode = request["opcode"]
        wanted = INDOOR_UNIT_REQUESTER if opcode == INDOOR_UNIT_OPCODE else CONTROL_REQUESTER
        if request.get("requester") != wanted:
            return "requester must be %s, not %r" % (wanted, request.get("requester"))
        problems = [shape.problem(request.get("arg")) for shape in self.shapes[opcode].values()]
        if any(p is None for p in problems):
            return None
        return "; or ".join(sorted(set(problems)))

    @staticmethod
    def family(opcode):
        return FAMILY_OF_OPCODE[opcode]
