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

A block that follows an `sh` block directly is what its last command
printed, or the file its `--result` names, and must be that: a line `...`
stands for any lines, and what depends on the host (dates of files, the
free space of the drive) is compared by its form only.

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
    """The commands of the `sh` blocks, in order, as (line number, command,
    sample): the sample is the block shown right after the command's block
    (None for the others)."""
    out = []
    lines = markdown.splitlines()
    in_sh = in_block = False
    pending, start = "", 0
    after_sh = None  # index in `out` of the last command of a block just closed
    line_was_sh = False
    sample = None
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            if in_block:
                if sample is not None:
                    out[after_sh] = out[after_sh][:2] + ("\n".join(sample) + "\n",)
                in_sh = in_block = False
                after_sh = len(out) - 1 if line_was_sh else None
                sample = None
                continue
            in_block = True
            in_sh = line.strip() == "```sh"
            line_was_sh = in_sh
            if not in_sh and after_sh is not None:
                sample = []
            continue
        if in_block and sample is not None:
            sample.append(line)
            continue
        if not in_block and line.strip():
            after_sh = None
        if not in_sh or (not line.strip() and not pending):
            continue
        if not pending:
            start = number
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        out.append((start, pending + line, None))
        pending = ""
    return out


# What depends on the host, in the form it is shown in.
HOST_VALUES = [
    (r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", "<date>"),
    (r"has \d+ free", "has <free> free"),
    (r'"free": \d+', '"free": <free>'),
]


def matches_sample(sample, actual):
    """Does the output match the sample shown, line by line?"""
    for pattern, form in HOST_VALUES:
        sample = re.sub(pattern, form, sample)
        actual = re.sub(pattern, form, actual)
    parts = []
    for line in sample.splitlines():
        parts.append(r"(?:.*\n)*?" if line.strip() == "..." else re.escape(line) + r"\n")
    return re.fullmatch("".join(parts), actual if actual.endswith("\n") else actual + "\n")


def shown_output(command, stdout, work):
    """What the sample after `command` shows: its --result file, or its output."""
    result = re.search(r"--result\s+(\S+)", command)
    if result:
        with open(os.path.join(work, result.group(1)), encoding="utf-8") as f:
            return f.read()
    return stdout.decode("utf-8", errors="replace")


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
            for line, command, sample in shown:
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
                    if sample is not None:
                        actual = shown_output(command, r.stdout, work)
                        self.assertTrue(matches_sample(sample, actual),
                                        "README.md line %d: the sample shown is not what %s "
                                        "gives:\n%s" % (line, command, actual))


if __name__ == "__main__":
    SOURCE, BUILD = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
