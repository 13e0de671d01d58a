#!/usr/bin/env python3
"""Checks that the installer's calls go one way: no source file includes a
header of a layer above its own.

The layers, from the bottom up (a folder may include its own headers and
those of every layer below it):

  platform/                             the virtual machine and the host
  install/console/                      screen, windows, keys, menus
  install/core/                         the language: reader, tokenizer,
                                        values, errors, the drive table
  install/script/                       statements and the plan
  install/transfer/                     the file engine and the pass
  install/unpack/                       the decompressor; it writes through
                                        the file engine and checks blocks
                                        with its CRC, and the pass reaches
                                        it through a hook
  install/functions/ install/sysfiles/  built-ins, the system-file
  install/check/                        editors and the script checker
                                        (side by side: none includes
                                        another)
  install/program/                      start-up, the tables and hooks it
                                        fills in, the end

A lower layer reaches a higher one only through a hook or a table that
install/program fills in at start-up. Tests and their helpers (*_test.cc,
*_testing.*, *_fixture.h, test_*) may include anything. A folder of
install/ that is in no layer is an error too, so that a new one is placed.

Usage: layers_test.py SOURCE_DIR
"""
import os
import re
import sys
import tempfile
import unittest

SOURCE = None

LAYERS = [
    ["platform"],
    ["install/console"],
    ["install/core"],
    ["install/script"],
    ["install/transfer"],
    ["install/unpack"],
    ["install/functions", "install/sysfiles", "install/check"],
    ["install/program"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    """The layered folder a path lies in, or None."""
    for layer in LAYERS:
        for folder in layer:
            if path == folder or path.startswith(folder + "/"):
                return folder
    return None


def rank_of(folder):
    return next(i for i, layer in enumerate(LAYERS) if folder in layer)


def is_test(name):
    return (name.endswith("_test.cc") or "_testing." in name or name.endswith("_fixture.h")
            or name.startswith("test_"))


def violations(root):
    """Every include that climbs or crosses to a side layer, and every
    folder of install/ that is in no layer, as text lines."""
    found = []
    install = os.path.join(root, "install")
    for entry in sorted(os.listdir(install)):
        if os.path.isdir(os.path.join(install, entry)) and folder_of("install/" + entry) is None:
            found.append(f"install/{entry}/ is in no layer")
    for top in ("platform", "install"):
        for folder, folders, files in os.walk(os.path.join(root, top)):
            folders.sort()
            for name in sorted(files):
                if not name.endswith((".cc", ".h")) or is_test(name):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                own = folder_of(path)
                if own is None:
                    continue
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    text = f.read()
                for included in INCLUDE.findall(text):
                    other = folder_of(included)
                    if other is None or other == own:
                        continue
                    if rank_of(other) >= rank_of(own):
                        found.append(f"{path} includes {included}")
    return found


class Layers(unittest.TestCase):
    def test_no_header_of_a_higher_layer(self):
        self.assertEqual(violations(SOURCE), [])

    def test_an_upward_include_is_found(self):
        # A small tree: core includes a statement header, a test file may,
        # functions and sysfiles may not include each other, and a new
        # folder must be given its place.
        files = {
            "platform/dos.h": "",
            "install/core/eval.cc": '#include "install/core/var.h"\n#include "platform/dos.h"\n',
            "install/core/var.cc": '#include "install/script/plan.h"\n',
            "install/core/var_test.cc": '#include "install/program/main.h"\n',
            "install/script/plan.h": '#include "install/core/var.h"\n',
            "install/functions/dates.cc": '#include "install/sysfiles/modify.h"\n',
            "install/images/fat.cc": "",
        }
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            self.assertEqual(violations(root), [
                "install/images/ is in no layer",
                "install/core/var.cc includes install/script/plan.h",
                "install/functions/dates.cc includes install/sysfiles/modify.h",
            ])


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main()
