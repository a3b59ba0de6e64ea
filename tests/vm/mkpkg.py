#!/usr/bin/env python3
"""Writes firmware packages for the system-test VM.

Layout: a 256-byte head of '$'-separated text fields (inner version, a free field, public
version, CRC as decimal text), a 1792-byte list of compatible board types separated by '$',
the sub-image count at 2048, 144-byte sub-image entries from 2052 (name[128], length,
offset, flash offset, reserved; little-endian u32), image data from 4096. The CRC is
CRC-32/MPEG-2 of everything from 4096 to the end.

  mkpkg.py set OUT_DIR BOARD_TYPE DEVICE_PUB_VERSION   the scenarios' package set
"""
import hashlib
import os
import struct
import sys

HEAD_SIZE, LIST_SIZE, DATA_START, ENTRY_SIZE = 256, 1792, 4096, 144


def _crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table


_TABLE = _crc_table()


_CACHE = {}


def crc32_mpeg2(data, crc=0xFFFFFFFF):
    key = (hashlib.sha1(data).digest(), crc)
    if key not in _CACHE:
        _CACHE[key] = _crc32_mpeg2(data, crc)
    return _CACHE[key]


def _crc32_mpeg2(data, crc):
    for b in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ _TABLE[(crc >> 24) ^ b]
    return crc


assert crc32_mpeg2(b"123456789") == 0x0376E6E7


def pattern(seed, size):
    """Deterministic, incompressible-looking bytes."""
    out = bytearray()
    block = hashlib.sha256(b"%d" % seed).digest()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


def build(images, pub, inner, boards, crc_delta=0, flip_data_byte=None):
    """images: list indexed by sub-image number of (name, bytes, flash_offset) or None."""
    assert 1 <= len(images) <= 14
    data = bytearray()
    entries = []
    for idx, img in enumerate(images):
        if img is None:
            entries.append((b"", 0, 0, 0))
            continue
        name, blob, flash_off = img
        # sub-images start on 2048-byte boundaries, like the firmware build lays them out
        while len(data) % 2048:
            data.append(0xFF)
        entries.append((name.encode(), len(blob), DATA_START + len(data), flash_off))
        data += blob
    crc = crc32_mpeg2(data)
    if flip_data_byte is not None:
        data[flip_data_byte] ^= 0x5A
    head = ("%s$%s$%s$%d$" % (inner, "build", pub, (crc + crc_delta) & 0xFFFFFFFF)).encode()
    blist = "$".join(boards).encode()
    assert len(head) < HEAD_SIZE and len(blist) < LIST_SIZE
    out = bytearray(DATA_START)
    out[0:len(head)] = head
    out[HEAD_SIZE:HEAD_SIZE + len(blist)] = blist
    struct.pack_into("<I", out, 2048, len(images))
    for i, (name, length, off, flash_off) in enumerate(entries):
        base = 2052 + i * ENTRY_SIZE
        out[base:base + len(name)] = name
        struct.pack_into("<IIII", out, base + 128, length, off, flash_off, 0)
    return bytes(out) + bytes(data)


def board_images(scale=1):
    """Sub-images of a board key 0 package: 0 u-boot, 2 config, 3 kernel, 4 program,
    5 web/ActiveX and logo; 8 (the updater) and 10 (customisation) absent."""
    imgs = [None] * 11
    imgs[0] = ("u-boot.bin", pattern(1, 200 * 1024 * scale), 0x0)
    imgs[2] = ("config.img", pattern(3, 64 * 1024), 0xa0000)
    imgs[3] = ("uImage", pattern(4, 1024 * 1024 * scale), 0x270000)
    imgs[4] = ("program.img", pattern(5, 1024 * 1024 * scale + 6144), 0x570000)
    imgs[5] = ("web.img", pattern(6, 640 * 1024 * scale), 0x14e0000)
    return imgs


def write(path, blob):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(blob)


def package_set(out, board, dev_pub):
    newer = dev_pub[:-1] + chr(ord(dev_pub[-1]) + 1)
    inner = "V2.3.1.2000-" + newer
    imgs = board_images()
    boards = ["QRM-N1000-K9", board, "QRM-N2000-K0"]
    cases = {
        "good": build(imgs, newer, inner, boards),
        "badcrc": build(imgs, newer, inner, boards, flip_data_byte=12345),
        "otherboard": build(imgs, newer, inner, ["QRM-N1000-K9", "QRM-N2000-K0"]),
        "sameversion": build(imgs, dev_pub, inner, boards),
    }
    for name, blob in cases.items():
        write(os.path.join(out, name, "Program.bin"), blob)


def main(argv):
    if len(argv) == 5 and argv[1] == "set":
        package_set(argv[2], argv[3], argv[4])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
