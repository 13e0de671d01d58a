#!/usr/bin/env python3
"""The examples of the DOS tools' manual pages, run as a user types them.

Each line of an .EX block of cardset(1) and treedel(1) that starts with the
program's name is turned from troff into text and run with /bin/sh in a
fresh folder (HOME, and drive C: by default), where the files the examples
name are laid out; each must end with exit code 0. A DOS path the shell
takes apart (an unquoted backslash) makes cardset miss its settings file
(exit code 4) and treedel miss its folder.

Usage: man_examples_test.py BIN_DIR MAN_DIR
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

BIN = MAN = None
TROFF = [(r"\e", "\\"), (r"\-", "-"), (r"\(aq", "'"), (r"\(dq", '"')]


def examples(page, program):
    """The command lines of the page's examples that run `program`."""
    out, inside = [], False
    with open(page, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith(".EX"):
                inside = True
            elif line.startswith(".EE"):
                inside = False
            elif inside and line.startswith(program + " "):
                for troff, text in TROFF:
                    line = line.replace(troff, text)
                out.append(line)
    return out


class ManExamples(unittest.TestCase):
    def test_examples_run_as_shown(self):
        for program in ("cardset", "treedel"):
            shown = examples(os.path.join(MAN, program + ".1"), program)
            self.assertTrue(shown, program)
            for command in shown:
                with self.subTest(command=command), tempfile.TemporaryDirectory() as home:
                    open(os.path.join(home, "pc.toml"), "w").close()
                    os.makedirs(os.path.join(home, "SB16"))
                    with open(os.path.join(home, "SB16", "CARD.CFG"), "w") as f:
                        f.write("SB_BASE = 220\r\n")
                    old = os.path.join(home, "dosc", "OLDAPP")
                    os.makedirs(old)
                    open(os.path.join(old, "A.TXT"), "w").close()
                    env = dict(os.environ, HOME=home,
                               PATH=BIN + os.pathsep + os.environ.get("PATH", ""))
                    env.pop("DISKSET_STATE", None)
                    r = subprocess.run(["/bin/sh", "-c", command], cwd=home, env=env,
                                       stdin=subprocess.DEVNULL, capture_output=True,
                                       timeout=60)
                    self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                    if program == "treedel":
                        self.assertFalse(os.path.exists(old))


if __name__ == "__main__":
    MAN = sys.argv.pop(2)
    BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main()
