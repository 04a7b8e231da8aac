#!/usr/bin/env python3
"""Writes a 64-bit library whose headers are well formed and whose export
directory asks a careless reader for far more than the file holds: 200,000
names, each pointing at the same text of 200,000 bytes, in a file of about
1 MB (read naively, 40 GB of names). Usage: crafted_pe.py OUTPUT [NAMES NAME_LENGTH]"""
import struct
import sys


def library(export_names, name_length, imports=()):
    """A PE32+ DLL with one section holding an export directory of
    `export_names` names that all point at one text of `name_length` bytes,
    and an import directory naming `imports`."""
    section_rva, section_offset = 0x1000, 0x200
    body = bytearray()
    export_at = len(body)
    body += bytes(40)
    names_at = len(body)
    body += bytes(4 * export_names)
    text_at = len(body)
    body += b"A" * name_length + b"\0"
    import_at = len(body)
    body += bytes(20 * (len(imports) + 1))
    import_names = []
    for name in imports:
        import_names.append(len(body))
        body += name.encode() + b"\0"
    for i, at in enumerate(import_names):
        struct.pack_into("<5I", body, import_at + 20 * i, 0, 0, 0, section_rva + at, 0)
    struct.pack_into("<IIHHIIIIIII", body, export_at, 0, 0, 0, 0, 0, 1, export_names, export_names,
                     0, section_rva + names_at, 0)
    struct.pack_into("<%dI" % export_names, body, names_at, *([section_rva + text_at] * export_names))
    while len(body) % 0x200:
        body.append(0)

    dos = bytearray(0x80)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x80)
    file_header = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 240, 0x2022)
    directories = [(0, 0)] * 16
    directories[0] = (section_rva + export_at, 40)
    if imports:
        directories[1] = (section_rva + import_at, 20 * (len(imports) + 1))
    optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 14, 0, len(body), 0, 0, 0, section_rva,
                           0x180000000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, section_rva + len(body), 0x200, 0,
                           2, 0x160, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += b"".join(struct.pack("<II", *d) for d in directories)
    section = struct.pack("<8sIIIIIIHHI", b".edata", len(body), section_rva, len(body), section_offset, 0, 0, 0,
                          0, 0x40000040)
    headers = dos + b"PE\0\0" + file_header + optional + section
    return bytes(headers.ljust(section_offset, b"\0") + body)


if __name__ == "__main__":
    names = int(sys.argv[2]) if len(sys.argv) > 2 else 200000
    length = int(sys.argv[3]) if len(sys.argv) > 3 else 200000
    with open(sys.argv[1], "wb") as out:
        out.write(library(names, length))
