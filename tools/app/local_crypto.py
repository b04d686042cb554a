"""Key agreement, keys and AES of the local sessions.

Two key agreements: the legacy one of today's apps (32-bit numbers, products
wrapping at 2^32, key = MD5 of the secret's 4 big-endian bytes) and the
strong one (the 2048-bit MODP group of RFC 3526 with G = 2, key = the first
16 bytes of the SHA-256 of the secret written big-endian in 256 bytes, the
length of P, leading zeros kept). Frames are AES-128-CBC with a fixed
initialisation vector shared by every party and padding of n bytes of value n,
always present (a full block when the length is a multiple of 16).
"""

import hashlib
import secrets
import struct
from typing import Optional

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

IV = b"ZarniHubLocalIV1"
BLOCK = 16
KEY_LEN = 16
MAX_DECRYPTED = 32768

LEGACY = "legacy"
STRONG = "strong"
LEGACY_SIZE = 4
STRONG_SIZE = 256
MASK32 = 0xFFFFFFFF

# RFC 3526, section 3: the 2048-bit MODP group, generator 2.
MODP_2048_P = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3D"
    "C2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D"
    "670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9"
    "DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF", 16)
MODP_2048_G = 2


class CryptoError(ValueError):
    """A frame that does not decrypt, or a key agreement that gives no key."""


# -- AES

def pad(data: bytes) -> bytes:
    n = BLOCK - len(data) % BLOCK
    return bytes(data) + bytes([n]) * n


def unpad(data: bytes) -> bytes:
    if not data or len(data) % BLOCK:
        raise CryptoError("%d bytes are not whole blocks" % len(data))
    n = data[-1]
    if not 1 <= n <= BLOCK or data[-n:] != bytes([n]) * n:
        raise CryptoError("padding is not n bytes of value n")
    return data[:-n]


def aes_encrypt(key: bytes, data: bytes) -> bytes:
    _check_key(key)
    enc = Cipher(algorithms.AES(key), modes.CBC(IV)).encryptor()
    return enc.update(pad(data)) + enc.finalize()


def aes_decrypt_raw(key: bytes, data: bytes) -> bytes:
    """Decrypted blocks with their padding still on."""
    _check_key(key)
    if not data or len(data) % BLOCK:
        raise CryptoError("%d bytes are not whole AES blocks" % len(data))
    if len(data) > MAX_DECRYPTED:
        raise CryptoError("%d bytes exceed the %d a receiver decrypts" % (len(data), MAX_DECRYPTED))
    dec = Cipher(algorithms.AES(key), modes.CBC(IV)).decryptor()
    return dec.update(bytes(data)) + dec.finalize()


def aes_decrypt(key: bytes, data: bytes) -> bytes:
    return unpad(aes_decrypt_raw(key, data))


def _check_key(key: bytes) -> None:
    if len(key) != KEY_LEN:
        raise CryptoError("an AES-128 key is 16 bytes, got %d" % len(key))


# -- keys

def md5(data: bytes) -> bytes:
    return hashlib.md5(bytes(data)).digest()


def signature_key(signature: bytes) -> bytes:
    return md5(signature)


def modpow32(base: int, exponent: int, modulus: int) -> int:
    """The legacy apps' modular power: unsigned 32-bit, products wrap at 2^32
    before the remainder, and a modulus of 0 leaves values as they are."""
    def reduce(value):
        value &= MASK32
        return value % modulus if modulus else value
    result, base, exponent = 1, base & MASK32, exponent & MASK32
    while exponent:
        if exponent & 1:
            result = reduce(result * base)
        base = reduce(base * base)
        exponent >>= 1
    return result


def is_probable_prime(n: int) -> bool:
    """Miller-Rabin with the first twelve primes as bases (exact below 3.3e24)."""
    if n < 2:
        return False
    for small in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % small == 0:
            return n == small
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


class KeyAgreement:
    """One side's Diffie-Hellman key in either form.

    `KeyAgreement.start(form)` draws P (legacy), G and a private key for the
    side that opens an exchange; `KeyAgreement.answer(p, g, form)` keeps the
    peer's P and G. Explicit values may be given for tests of hostile numbers.
    """

    def __init__(self, form: str, p: int, g: int, private: int):
        if form not in (LEGACY, STRONG):
            raise ValueError("form is legacy or strong")
        self.form, self.p, self.g, self.private = form, p, g, private
        if form == LEGACY:
            self.public = modpow32(g, private, p)
        else:
            self.public = pow(g, private, p) if p > 0 else 0

    @classmethod
    def start(cls, form: str = STRONG, p: Optional[int] = None, g: Optional[int] = None,
              private: Optional[int] = None) -> "KeyAgreement":
        if form == STRONG:
            p = MODP_2048_P if p is None else p
            g = MODP_2048_G if g is None else g
            return cls(form, p, g, _strong_private(p) if private is None else private)
        g = 2 if g is None else g
        if p is not None:
            return cls(form, p, g, _legacy_private(p) if private is None else private)
        # A prime P keeps every secret away from 0, and a public key within
        # 2..P-2 (some exponents give 1 or P-1) is one that a peer checking
        # strictly takes: such an exchange never fails by chance. A hostile G
        # may allow no such key; the draws are bounded for it.
        while True:
            p = secrets.randbelow(5000) + 5000
            if is_probable_prime(p):
                break
        if private is None:
            for _ in range(64):
                private = _legacy_private(p)
                if 2 <= modpow32(g, private, p) <= p - 2:
                    break
        return cls(form, p, g, private)

    @classmethod
    def answer(cls, p: int, g: int, form: str, private: Optional[int] = None) -> "KeyAgreement":
        if private is None:
            private = _strong_private(p) if form == STRONG else _legacy_private(p)
        return cls(form, p, g, private)

    @property
    def size(self) -> int:
        return STRONG_SIZE if self.form == STRONG else LEGACY_SIZE

    def number_bytes(self, value: int) -> bytes:
        return value.to_bytes(self.size, "big")

    def public_bytes(self) -> bytes:
        return self.number_bytes(self.public)

    def p_bytes(self) -> bytes:
        return self.number_bytes(self.p)

    def check_peer(self, peer_public: int) -> None:
        """A peer key outside 2..P-2 gives a secret an eavesdropper knows."""
        if self.p < 3:
            raise CryptoError("P %d is below 3" % self.p)
        if not 2 <= peer_public <= self.p - 2:
            raise CryptoError("peer key %d is outside 2..P-2" % peer_public)

    def secret(self, peer_public: int) -> int:
        if self.form == LEGACY:
            return modpow32(peer_public, self.private, self.p)
        return pow(peer_public, self.private, self.p)

    def key(self, peer_public: int, strict: bool = True) -> bytes:
        """The 16-byte session key; with `strict` a weak peer key or a zero
        secret raises CryptoError instead of giving a key anyone can compute."""
        if strict:
            self.check_peer(peer_public)
        value = self.secret(peer_public)
        if value == 0:
            raise CryptoError("the shared secret is 0")
        return secret_to_key(self.form, value)

    def describe(self) -> dict:
        return {"form": self.form, "p": hex(self.p), "g": self.g, "public": hex(self.public)}


def secret_to_key(form: str, value: int) -> bytes:
    if form == LEGACY:
        return md5(struct.pack(">I", value & MASK32))
    return hashlib.sha256(value.to_bytes(STRONG_SIZE, "big")).digest()[:KEY_LEN]


def form_of_size(size: int) -> Optional[str]:
    return {LEGACY_SIZE: LEGACY, STRONG_SIZE: STRONG}.get(size)


def _strong_private(p: int) -> int:
    return secrets.randbelow(max(p - 3, 1)) + 2


def _legacy_private(p: int) -> int:
    # Today's apps draw below 10000; 0 and 1 would give a public key of 1 or G.
    return secrets.randbelow(9998) + 2
