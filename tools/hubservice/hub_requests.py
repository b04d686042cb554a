"""What the hub control service takes from its clients: the login, and each
opcode's requester, node and argument as the adapter gives them, so that a
request that differs is refused; and the messages the service sends.
"""

import json

from .hub_controls import Controls

LOGIN_OPCODES = ("LC_LOGIN", "LOGIN")
LOGIN_USER = "hub_access"
LOGIN_PASSWORD = "hub_access"
LOGIN_REQUESTER = "QN_Server"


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
