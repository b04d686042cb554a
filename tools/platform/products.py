"""What the platform stand-in knows in advance (templates/products.json):
products with their keys and templates, device certificates and platform
tokens. Tests and tools take their product ids and keys from here by the
product's name."""

import json
import os

PRODUCTS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "templates", "products.json")
GATEWAY = "Zarni hub"
ONE_GANG = "One-gang switch"
TWO_GANG = "Two-gang switch"
THREE_GANG = "Three-gang switch"


def catalogue(path: str = PRODUCTS_FILE) -> dict:
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def product(name: str) -> dict:
    """The product of that name: {"product_id", "product_key", "datapoints", ...}."""
    for entry in catalogue()["products"]:
        if entry.get("name") == name:
            return entry
    raise KeyError("no product named %r in %s" % (name, PRODUCTS_FILE))


def product_id(name: str) -> str:
    return product(name)["product_id"]


def certificate() -> dict:
    """The device certificate {"cid", "ckey"} the gateway logs in with."""
    return catalogue()["certificates"][0]
