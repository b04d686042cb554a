"""What the platform stand-in knows in advance (templates/products.json):
products with their keys and templates, device certificates and platform
tokens. Tests and tools take their product ids and keys from here by the
product's name.

A product whose "datapoints" is the text "families" is one of the hub's: its
template is built from the adapter's device family table
(adapter/src/devices/families.json), the one place where those datapoints'
names, types and units are kept."""

import json
import os

PRODUCTS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "templates", "products.json")
FAMILIES_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                             "adapter", "src", "devices", "families.json")
FROM_FAMILIES = "families"
GATEWAY = "Zarni hub"
ONE_GANG = "One-gang switch"
TWO_GANG = "Two-gang switch"
THREE_GANG = "Three-gang switch"


def families(path: str = FAMILIES_FILE) -> dict:
    """The adapter's device family table as it is."""
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def family_templates(path: str = FAMILIES_FILE) -> dict:
    """Product id -> datapoint template ({"index", "type", "name"}) of every
    product in the family table."""
    return {product["product_id"]: [{"index": dp["index"], "type": dp["type"], "name": dp["name"]}
                                    for dp in product["datapoints"]]
            for product in families(path)["products"]}


def resolve_templates(doc: dict) -> dict:
    """Fills in the templates that the catalogue takes from the family table;
    a product missing there is an error (KeyError)."""
    templates = None
    for product in doc.get("products", []):
        if product.get("datapoints") == FROM_FAMILIES:
            templates = templates if templates is not None else family_templates()
            if product.get("product_id") not in templates:
                raise KeyError("product %r is not in %s" % (product.get("product_id"), FAMILIES_FILE))
            product["datapoints"] = templates[product["product_id"]]
    return doc


def catalogue(path: str = PRODUCTS_FILE) -> dict:
    with open(path, encoding="utf-8") as f:
        return resolve_templates(json.load(f))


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
