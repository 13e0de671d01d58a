#!/usr/bin/env python3
"""Runs every command README.md shows, as a new user would.

Every fenced block marked `sh` in README.md is a list of commands (a line
ending in a backslash continues on the next). They run in the order the
page gives them, with /bin/sh, in one fresh folder that stands for the top
of a clean source tree: `build` there is the build being tested, `samples`
the source tree's samples, and HOME is the folder itself. Each command must
end with exit code 0, or with the code its comment names ("exit code N");
an installer run without a key script waits for a key in a terminal, so
headless it ends with 124. `make` commands are checked with `make -n` in
the source tree (they build, or run this very test). Blocks that are not
commands to run are marked otherwise (`text`, `toml`, or nothing).

Usage: readme_test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = None
BUILD = None


def commands(markdown):
    """The commands of the `sh` blocks, in order, with their line numbers."""
    out = []
    in_sh = False
    pending, start = "", 0
    for number, line in enumerate(markdown.splitlines(), 1):
        if line.startswith("```"):
            in_sh = line.strip() == "```sh"
            continue
        if not in_sh or (not line.strip() and not pending):
            continue
        if not pending:
            start = number
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        out.append((start, pending + line))
        pending = ""
    return out


def expected_code(command):
    """0, the code the command's comment names, or 124 for an installer
    run that waits for keys it is never given."""
    named = re.search(r"#.*exit code (\d+)", command)
    if named:
        return int(named.group(1))
    if "diskset-install" in command and "--keys" not in command and " -v" not in command:
        return 124
    return 0


class ReadmeCommands(unittest.TestCase):
    def test_every_command_works_as_shown(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            shown = commands(f.read())
        self.assertGreater(len(shown), 10, "README.md shows its commands in sh blocks")
        with tempfile.TemporaryDirectory() as work:
            os.symlink(BUILD, os.path.join(work, "build"))
            os.symlink(os.path.join(SOURCE, "samples"), os.path.join(work, "samples"))
            env = dict(os.environ, HOME=work)
            env.pop("DISKSET_STATE", None)
            for line, command in shown:
                with self.subTest(line=line, command=command):
                    if command.startswith("make "):
                        run = ["make", "-n", "-C", SOURCE] + command.split("#")[0].split()[1:]
                        r = subprocess.run(run, capture_output=True, timeout=60)
                        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                        continue
                    r = subprocess.run(["/bin/sh", "-c", command], cwd=work, env=env,
                                       stdin=subprocess.DEVNULL, capture_output=True,
                                       timeout=60)
                    self.assertEqual(r.returncode, expected_code(command),
                                     "README.md line %d: %s\n%s%s" % (
                                         line, command, r.stdout.decode(errors="replace"),
                                         r.stderr.decode(errors="replace")[-2000:]))
                    self.assertNotIn(b"basic_filebuf", r.stderr)


if __name__ == "__main__":
    SOURCE, BUILD = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
