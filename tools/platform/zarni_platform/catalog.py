"""What the platform knows in advance: products (key, datapoint template,
firmware), device certificates and the platform account tokens.

The MQTT credentials follow from it: a product-key device logs in with the
product id and the lower-case MD5 hex of product id + product key, a
certificate device with the certification id and the upper-case MD5 hex of
id + key.
"""

import copy
import hashlib
import json
import threading
from typing import Dict, List, Optional

from tools.platform import products

from . import protocol

PLATFORM_USER = "zarni-platform"


class CatalogError(ValueError):
    pass


def product_password(product_id: str, product_key: str) -> str:
    return hashlib.md5((product_id + product_key).encode("utf-8")).hexdigest()


def certificate_password(cid: str, ckey: str) -> str:
    return hashlib.md5((cid + ckey).encode("utf-8")).hexdigest().upper()


def _check_login_name(name: object, what: str) -> str:
    # The broker's password file is "name:hash" per line.
    if not isinstance(name, str) or not name or ":" in name or "\n" in name or name == PLATFORM_USER:
        raise CatalogError("%s %r cannot be used as an MQTT user name" % (what, name))
    return name


def _check_template(product_id: str, datapoints: object) -> List[dict]:
    if not isinstance(datapoints, list):
        raise CatalogError("product %s: \"datapoints\" must be an array" % product_id)
    seen = set()
    for dp in datapoints:
        if not isinstance(dp, dict) or not isinstance(dp.get("index"), int) or not isinstance(dp.get("type"), int):
            raise CatalogError("product %s: datapoint %r needs integer \"index\" and \"type\"" % (product_id, dp))
        if not 0 <= dp["index"] <= 0xFF or dp["index"] in seen:
            raise CatalogError("product %s: datapoint index %r out of range or repeated" % (product_id, dp["index"]))
        if dp["type"] not in range(protocol.DP_BOOL, protocol.DP_UINT32 + 1):
            raise CatalogError("product %s: datapoint %d has unknown type %d" % (product_id, dp["index"], dp["type"]))
        seen.add(dp["index"])
    return datapoints


class Product:
    def __init__(self, obj: dict):
        self.product_id = _check_login_name(obj.get("product_id"), "product id")
        key = obj.get("product_key")
        if not isinstance(key, str) or not key:
            raise CatalogError("product %s needs a \"product_key\"" % self.product_id)
        self.product_key = key
        self.name = str(obj.get("name", self.product_id))
        self.kind = str(obj.get("kind", "device"))
        self.datapoints = _check_template(self.product_id, obj.get("datapoints", []))
        self.firmwares = list(obj.get("firmwares", []))

    def template(self) -> List[dict]:
        return copy.deepcopy(self.datapoints)

    def types(self) -> Dict[int, int]:
        return {dp["index"]: dp["type"] for dp in self.datapoints}

    def summary(self) -> dict:
        return {"product_id": self.product_id, "name": self.name, "kind": self.kind,
                "datapoints": self.template()}


class Catalog:
    def __init__(self):
        self._lock = threading.Lock()
        self._products: Dict[str, Product] = {}
        self._certificates: Dict[str, str] = {}
        self._platform_tokens: set = set()

    @classmethod
    def load(cls, path: str) -> "Catalog":
        with open(path, "r", encoding="utf-8") as f:
            try:
                doc = json.load(f)
            except json.JSONDecodeError as exc:
                raise CatalogError("%s: %s" % (path, exc))
        try:
            products.resolve_templates(doc)
        except KeyError as exc:
            raise CatalogError("%s: %s" % (path, exc))
        catalog = cls()
        for obj in doc.get("products", []):
            catalog.add_product(obj)
        for obj in doc.get("certificates", []):
            catalog.add_certificate(obj.get("cid"), obj.get("ckey"))
        for token in doc.get("platform_tokens", []):
            catalog.add_platform_token(token)
        return catalog

    def add_product(self, obj: dict) -> Product:
        product = Product(obj)
        with self._lock:
            if product.product_id in self._certificates:
                raise CatalogError("%s is already a certification id" % product.product_id)
            self._products[product.product_id] = product
        return product

    def add_certificate(self, cid: object, ckey: object) -> None:
        cid = _check_login_name(cid, "certification id")
        if not isinstance(ckey, str) or not ckey:
            raise CatalogError("certificate %s needs a \"ckey\"" % cid)
        with self._lock:
            if cid in self._products:
                raise CatalogError("%s is already a product id" % cid)
            self._certificates[cid] = ckey

    def add_platform_token(self, token: object) -> None:
        if not isinstance(token, str) or not token:
            raise CatalogError("platform token must be a non-empty text")
        with self._lock:
            self._platform_tokens.add(token)

    def product(self, product_id: str) -> Optional[Product]:
        with self._lock:
            return self._products.get(product_id)

    def products(self) -> List[Product]:
        with self._lock:
            return list(self._products.values())

    def certificate_key(self, cid: str) -> Optional[str]:
        with self._lock:
            return self._certificates.get(cid)

    def is_platform_token(self, token: str) -> bool:
        with self._lock:
            return token in self._platform_tokens

    def mqtt_credentials(self) -> Dict[str, str]:
        with self._lock:
            creds = {pid: product_password(pid, p.product_key) for pid, p in self._products.items()}
            creds.update({cid: certificate_password(cid, key) for cid, key in self._certificates.items()})
        return creds
