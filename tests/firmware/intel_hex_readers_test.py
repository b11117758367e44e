#!/usr/bin/python3
"""The updater's Intel HEX reader against two independent ones, python3-intelhex and srecord's srec_cat:
what both accept it reads to the same bytes, what both refuse (or find no data in) it refuses with the
loader's text; where the format allows more than the updater's image (lines over 255 characters, data
beyond 64 KB) it refuses with the reason on a line of its own.

Usage: intel_hex_readers_test.py HEX_LOAD"""
import os
import subprocess
import sys
import tempfile
import unittest

from intelhex import IntelHex

HEX_LOAD = sys.argv[1]


def record(kind, address, data):
    fields = [len(data), address >> 8, address & 0xFF, kind, *data]
    return ":" + "".join("%02X" % b for b in fields) + "%02X" % (-sum(fields) & 0xFF)


END = record(1, 0, [])
DATA = record(0, 0x30, [0x02, 0x33, 0x7A])
SIXTEEN = [record(0, 16 * i, list(range(16 * i, 16 * i + 16))) for i in range(4)]

# name: (text, what the updater does: "same" as the independent readers, or the first line it refuses with)
CASES = {
    "a record and the end": (DATA + "\n" + END + "\n", "same"),
    "CR LF line ends and blank lines": ("\r\n" + DATA + "\r\n\r\n" + END + "\r\n", "same"),
    "CR line ends": ("\r".join(SIXTEEN + [END]) + "\r", "same"),
    "no end record": (DATA + "\n", "same"),
    "lower-case digits": (DATA.lower() + "\n" + END + "\n", "same"),
    "a line of 255 characters": (record(0, 0x100, list(range(122))) + "\n" + END + "\n", "same"),
    "a segment address record": (record(2, 0, [0x01, 0x00]) + "\n" + record(0, 0x10, [1, 2, 3]) + "\n" + END, "same"),
    "a zero linear address record": (record(4, 0, [0, 0]) + "\n" + record(0, 0x10, [1, 2, 3]) + "\n" + END, "same"),
    "a start address record": (record(5, 0, [0, 0, 1, 0]) + "\n" + DATA + "\n" + END + "\n", "same"),
    "the same data twice": (DATA + "\n" + record(0, 0x31, [0x33]) + "\n" + END + "\n", "srec_cat"),
    "digits after the checksum": (DATA + "00\n" + END + "\n", "Unknown file format"),
    "a line shorter than its count": (DATA[:-4] + "\n" + END + "\n", "Unknown file format"),
    "data after the end record": (END + "\n" + DATA + "\n", "Unknown file format"),
    "other data over an earlier record": (DATA + "\n" + record(0, 0x31, [5]) + "\n" + END + "\n",
                                          "Unknown file format"),
    "an empty file": ("", "Unknown file format"),
    "only the end record": (END + "\n", "Unknown file format"),
    "a wrong end record checksum": (DATA + "\n:00000001FE\n", "LoadFile - Wrong checksum"),
}
# Allowed by the format, but not in the updater's image: refused with the reason.
BEYOND_THE_IMAGE = {
    "a line of 257 characters": (record(0, 0x100, list(range(123))) + "\n" + END + "\n",
                                 "Unknown file format", "more than 255"),
    "data above 64 KB": (record(4, 0, [0, 1]) + "\n" + record(0, 0x10, [1, 2, 3]) + "\n" + END + "\n",
                         "LoadFile - Record outside 64 KB", "writes at 0x10010"),
}


def ours(path):
    out = subprocess.run([HEX_LOAD, path], capture_output=True, text=True, check=True).stdout.split("\n")
    if out[0] == "refused":
        return None, out[1:]
    return bytes.fromhex(out[1]), None


def python_intelhex(path):
    """The image's bytes from 0 to its highest address, unwritten ones 0xFF; None when refused or empty."""
    try:
        image = IntelHex(path)
    except Exception:  # noqa: BLE001 (any of its record errors)
        return None
    if len(image) == 0:
        return None
    image.padding = 0xFF
    return bytes(image.tobinarray(start=0, end=image.maxaddr()))


def srec_cat(path, folder, end):
    """The bytes from 0 to `end`, unwritten ones 0xFF; None when refused."""
    out = os.path.join(folder, "out.bin")
    run = subprocess.run(["srec_cat", path, "-Intel", "-fill", "0xFF", "0", str(end), "-o", out, "-Binary"],
                         capture_output=True)
    if run.returncode != 0:
        return None
    with open(out, "rb") as file:
        return file.read()


class IntelHexReadersTest(unittest.TestCase):
    def test_the_reader_agrees_with_the_independent_ones(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, (text, expected) in CASES.items():
                with self.subTest(name):
                    path = os.path.join(folder, "f.hex")
                    with open(path, "w", newline="") as file:
                        file.write(text)
                    data, refusal = ours(path)
                    theirs = python_intelhex(path)
                    srec = srec_cat(path, folder, len(theirs or data or b"x"))
                    if expected == "same":
                        self.assertIsNotNone(theirs)
                        self.assertEqual(data, theirs, refusal)
                        if name != "CR line ends":  # srec_cat takes only LF ends
                            self.assertEqual(srec, theirs)
                    elif expected == "srec_cat":  # python-intelhex refuses any overlap
                        self.assertEqual(data, srec, refusal)
                    else:
                        self.assertIsNone(data, "read although the independent readers refuse or find no data")
                        self.assertEqual(refusal[0], expected)
                        self.assertIsNone(theirs)
                        self.assertIsNone(srec)

    def test_what_the_image_cannot_hold_is_refused_with_its_reason(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, (text, first, reason) in BEYOND_THE_IMAGE.items():
                with self.subTest(name):
                    path = os.path.join(folder, "f.hex")
                    with open(path, "w") as file:
                        file.write(text)
                    self.assertIsNotNone(python_intelhex(path), "the format allows it")
                    data, refusal = ours(path)
                    self.assertIsNone(data)
                    self.assertEqual(refusal[0], first)
                    self.assertIn(reason, refusal[1])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
