"""Scenes in the platform's form, as the stand-in serves them: crons with a
leading seconds field and "?", "device_attribute_set_service" actions."""

PLUG_PRODUCT = "1603bcc0b8a103e91603bcc0b8a16001"


def switch_action(thing_id, value="1", product_id=PLUG_PRODUCT):
    return {"type": "invoke_service", "xnms": "plug", "product_id": product_id, "thing_id": str(thing_id),
            "service": "device_attribute_set_service", "input": {"PowerSwitch": value}}


def scene(scene_id, triggers, actions, mode="edge", status=1, conditions=None, name=None):
    return {"id": scene_id, "name": name or "scene %s" % scene_id, "status": status, "exec_mode": mode,
            "triggers": triggers, "conditions": conditions or {"type": "and", "list": []},
            "actions": {"exec": "all", "list": actions}}


def timer(cron):
    return {"type": "timer", "parms": {"cron": cron}}


def device_trigger(thing_id, field, value, product_id=PLUG_PRODUCT, compare="="):
    return {"type": "tml", "xnms": "sensor", "product_id": product_id, "thing_id": str(thing_id),
            "event": "attribute_report",
            "extra": {"condition": [{"field": field, "compare_value": value, "compare_type": compare}]}}


EVERY_MINUTE = "0 * * * * ?"
