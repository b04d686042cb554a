"""The app stand-in's key agreements, keys and AES frames against known answers."""

import hashlib
import struct

import pytest

from tools.app import local_crypto
from tools.app.local_crypto import CryptoError, KeyAgreement, modpow32


def _arctan_inverse(x, scale):
    """arctan(1/x) * scale in integers."""
    total, term, k, sign = 0, scale // x, 1, 1
    while term:
        total += sign * (term // k)
        term //= x * x
        k += 2
        sign = -sign
    return total


def test_strong_group_is_the_rfc_3526_2048_bit_prime_built_from_pi():
    # RFC 3526: p = 2^2048 - 2^1984 - 1 + 2^64 * ( [2^1918 pi] + 124476 ).
    guard = 128
    scale = 1 << (1918 + guard)
    pi_scaled = 16 * _arctan_inverse(5, scale) - 4 * _arctan_inverse(239, scale)
    floor_pi = pi_scaled >> guard
    expected = 2 ** 2048 - 2 ** 1984 - 1 + 2 ** 64 * (floor_pi + 124476)
    assert local_crypto.MODP_2048_P == expected
    assert local_crypto.MODP_2048_G == 2
    p = local_crypto.MODP_2048_P
    # A safe prime: p and (p - 1) / 2 both pass a Fermat test.
    assert pow(2, p - 1, p) == 1 and pow(3, (p - 1) // 2 - 1, (p - 1) // 2) == 1


@pytest.mark.parametrize("form", ["strong", "legacy"])
def test_two_sides_agree_on_the_key(form):
    app = KeyAgreement.start(form)
    device = KeyAgreement.answer(app.p, app.g, form)
    assert app.key(device.public) == device.key(app.public)
    secret = pow(device.public, app.private, app.p)
    if form == "strong":
        assert len(app.public_bytes()) == 256 and len(app.p_bytes()) == 256
        expected = hashlib.sha256(secret.to_bytes(256, "big")).digest()[:16]
    else:
        assert len(app.public_bytes()) == 4 and app.p < 10000
        expected = hashlib.md5(struct.pack(">I", secret)).digest()
    assert app.key(device.public) == expected


@pytest.mark.parametrize("bad_private", [9972, 4986])
def test_a_legacy_key_drawn_to_start_is_never_1_or_p_minus_1(monkeypatch, bad_private):
    # P 9973: 2 to the P-1 is 1, to (P-1)/2 it is P-1; such keys are drawn again.
    assert pow(2, bad_private, 9973) in (1, 9972)
    draws = iter([9973 - 5000, bad_private - 2, 100 - 2])
    monkeypatch.setattr(local_crypto.secrets, "randbelow", lambda bound: next(draws))
    app = KeyAgreement.start("legacy")
    assert (app.p, app.private, app.public) == (9973, 100, pow(2, 100, 9973))


def test_strong_secret_keeps_its_leading_zero_bytes():
    # A secret shorter than P is written in 256 bytes all the same.
    app = KeyAgreement(local_crypto.STRONG, local_crypto.MODP_2048_P, 2, 1)
    assert app.secret(2 ** 16) == 2 ** 16
    assert local_crypto.secret_to_key("strong", 2 ** 16) == \
        hashlib.sha256(b"\x00" * 253 + b"\x01\x00\x00").digest()[:16]


@pytest.mark.parametrize("base,exponent,modulus,result", [
    (2, 10, 1000, 24),
    (5, 0, 1, 1),                 # modulus 1: exponent 0 gives 1 ...
    (5, 3, 1, 0),                 # ... any other exponent 0
    (3, 4, 0, 81),                # modulus 0 leaves values as they are
    (0x10000, 2, 0xFFFFFFFF, 0),  # 2^32 wraps to 0 before the remainder
    (0x10001, 2, 0xFFFFFFFB, (0x20001 % 0xFFFFFFFB)),
])
def test_legacy_power_wraps_at_32_bits(base, exponent, modulus, result):
    assert modpow32(base, exponent, modulus) == result


@pytest.mark.parametrize("peer", [0, 1, 9972, 9973, 10000])
def test_weak_peer_keys_give_no_key(peer):
    app = KeyAgreement(local_crypto.LEGACY, 9973, 2, 1234)
    with pytest.raises(CryptoError, match="outside 2..P-2"):
        app.key(peer)


@pytest.mark.parametrize("p", [0, 1, 2])
def test_tiny_modulus_gives_no_key(p):
    app = KeyAgreement(local_crypto.LEGACY, p, 2, 7)
    with pytest.raises(CryptoError, match="below 3"):
        app.key(2)


def test_zero_secret_gives_no_key():
    # P = 16 and an even peer key: 4^4 is 0 modulo 16.
    app = KeyAgreement(local_crypto.LEGACY, 16, 2, 4)
    with pytest.raises(CryptoError, match="secret is 0"):
        app.key(4)


def test_aes_frames_follow_fips_197_under_the_fixed_iv():
    key = bytes(range(16))
    fips_plain = bytes.fromhex("00112233445566778899aabbccddeeff")
    data = bytes(a ^ b for a, b in zip(fips_plain, local_crypto.IV))
    sealed = local_crypto.aes_encrypt(key, data)
    # 16 bytes get a whole block of padding; the first block is plain AES of data ^ IV.
    assert len(sealed) == 32
    assert sealed[:16] == bytes.fromhex("69c4e0d86a7b0430d8cdb78070b4c55a")
    assert local_crypto.aes_decrypt(key, sealed) == data
    assert local_crypto.aes_decrypt_raw(key, sealed)[16:] == b"\x10" * 16


@pytest.mark.parametrize("length,sealed", [(0, 16), (1, 16), (15, 16), (16, 32), (17, 32)])
def test_padded_lengths(length, sealed):
    assert len(local_crypto.aes_encrypt(b"k" * 16, b"a" * length)) == sealed


@pytest.mark.parametrize("tamper,reason", [
    (lambda s: s[:-1], "whole AES blocks"),
    (lambda s: b"", "whole AES blocks"),
    (lambda s: s[:16], "padding"),          # the first block alone ends in data, not padding
])
def test_frames_that_do_not_decrypt_are_refused(tamper, reason):
    sealed = local_crypto.aes_encrypt(b"k" * 16, b"0123456789abcdef0123")
    with pytest.raises(CryptoError, match=reason):
        local_crypto.aes_decrypt(b"k" * 16, tamper(sealed))
