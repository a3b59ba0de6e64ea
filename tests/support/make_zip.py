#!/usr/bin/env python3
"""Writes a zip archive for the tests.

    make_zip.py OUT ENTRY...

Each ENTRY is MODE:NAME:DATA[:UNAME], MODE in octal (the Unix mode, file type included, kept in
the upper half of the external attributes), NAME, DATA and UNAME in hex. UNAME, when given, is
put in a Unicode path extra field (0x7075) beside the stored NAME.
"""
import struct
import sys
import zipfile
import zlib


def main():
    out, entries = sys.argv[1], sys.argv[2:]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry in entries:
            fields = entry.split(":")
            mode = int(fields[0], 8)
            name = bytes.fromhex(fields[1]).decode("ascii")
            data = bytes.fromhex(fields[2])
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = mode << 16
            if len(fields) > 3:
                uname = bytes.fromhex(fields[3])
                raw = name.encode("ascii")
                info.extra = struct.pack("<HHBI", 0x7075, 5 + len(uname), 1, zlib.crc32(raw)) + uname
            info.compress_type = zipfile.ZIP_STORED if mode & 0o170000 == 0o040000 else zipfile.ZIP_DEFLATED
            archive.writestr(info, data)


if __name__ == "__main__":
    main()
