#!/usr/bin/python3
"""Writes the program's settings file with the given folders in the library, as the program
itself stores them: a list of bookmark byte arrays under "libraryFolders".

    tools/library_settings.py CONFIG_FILE FOLDER...

Also imported by bench scripts (write_settings).
"""

import struct
import sys


def escape(data: bytes) -> str:
    # Qt reads as many digits as follow a numeric escape, so a digit right after one is
    # escaped too, as Qt itself does when it writes these files.
    named = {7: "\\a", 8: "\\b", 9: "\\t", 10: "\\n", 11: "\\v", 12: "\\f", 13: "\\r"}
    out = []
    after_number = False
    for b in data:
        hexdigit = chr(b) in "0123456789abcdefABCDEF"
        if b in named:
            out.append(named[b])
            after_number = False
        elif b in (ord('"'), ord('\\')) or b < 32 or b > 126 or (after_number and hexdigit):
            out.append("\\x%x" % b)
            after_number = True
        else:
            out.append(chr(b))
            after_number = False
    return "".join(out)


def write_settings(path, folders):
    for f in folders:
        if any(c in f for c in ',;="\\') or not f.isascii():
            sys.exit("library folder paths must be plain ASCII without , ; = \" \\: " + f)
    items = [b"orvanta-bookmark:1\n" + f.encode() for f in folders]
    if len(items) == 1:
        # One-element lists are written as a serialised QVariantList.
        # (The settings stream: type 9 = list, its length, type 12 = bytes, their length.)
        raw = struct.pack(">IIII", 9, 1, 12, len(items[0])) + items[0]
        value = "@Variant(" + escape(raw) + ")"
    else:
        value = ", ".join("@ByteArray(" + escape(i) + ")" for i in items)
    with open(path, "w") as f:
        f.write("[General]\nlibraryFolders=" + value + "\n")


if __name__ == "__main__":
    write_settings(sys.argv[1], sys.argv[2:])
