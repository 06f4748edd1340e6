#!/usr/bin/env python3
"""Reads a TR-909 machine state block on its own, without the framework:
magic, stored length and closing zero byte, the XML on one line with its
declaration, the root, the parameter elements and the properties, and the
Base64 RAM. Prints what it found as one JSON object; exits 1 with the reason
when the block is not in the expected form.

Usage: decode_state.py STATE_FILE"""
import base64
import json
import struct
import sys
import xml.etree.ElementTree as ET


def fail(reason):
    print(reason)
    sys.exit(1)


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) < 9:
        fail("shorter than a header")
    magic, length = struct.unpack_from("<II", data, 0)
    if magic != 0x21324356 or data[:4] != b"VC2!":
        fail("magic %08x" % magic)
    if length != len(data) - 9 or data[-1] != 0:
        fail("stored length %d for %d bytes of text" % (length, len(data) - 9))
    text = data[8:8 + length].decode("utf-8")
    if "\n" in text or "\r" in text:
        fail("not on one line")
    if not text.startswith('<?xml version="1.0" encoding="UTF-8"?>'):
        fail("no XML declaration")
    root = ET.fromstring(text.encode("utf-8"))
    params = []
    for child in root:
        if child.tag != "PARAM" or list(child.attrib) != ["id", "value"]:
            fail("unexpected child %s %s" % (child.tag, child.attrib))
        params.append([child.attrib["id"], float(child.attrib["value"])])
    ram_text = root.attrib.get("ram", "")
    ram = base64.b64decode(ram_text, validate=True)
    print(json.dumps({
        "root": root.tag,
        "attributes": list(root.attrib),
        "model": root.attrib.get("model"),
        "cables": root.attrib.get("cables"),
        "serial": root.attrib.get("serial"),
        "scale": root.attrib.get("scale"),
        "ramChars": len(ram_text),
        "ram": ram.hex(),
        "params": params,
    }))


if __name__ == "__main__":
    main()
