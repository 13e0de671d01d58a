#!/usr/bin/env python3
"""Runs every example of the script guide (docs/script-guide.md) as a whole
installation and checks what the example says it does.

An example is a fenced block whose info string starts with "dat"; the words
after it (KEY="TEXT" or KEY=WORD; a TEXT holds no double quote) say how to run it and what to expect:

  keys=TEXT        the key script (default: none)
  exit=N           the exit code (default 0)
  screen=TEXT      a text seen on some screen (repeatable)
  noscreen=TEXT    a text seen on no screen (repeatable)
  given=PATH|TEXT  a file made before the run; "\\n" in TEXT is a line end
  file=PATH        a file that exists afterwards (repeatable)
  nofile=PATH      a path that does not exist afterwards (repeatable)
  contains=PATH|TEXT  a file afterwards holds TEXT ("\\n" a line end)
  disk2=NAME|TEXT  a file on the second disk of drive A:
  args=OPTION      a further host option (repeatable), such as --plan
  stdout=TEXT      a text the run writes to standard output (repeatable)
  check=N          `--check` finds an error at line N of the example (the
                   first line of the block is 1); without it the example
                   checks clean (repeatable)

PATH is a DOS path on A: (the first disk, where INSTALL.DAT lies) or C:.
An example that does not begin with @DefineProject runs after the guide's
standard project block. Every example runs with CR LF and with LF line ends, and is checked with
`--check` against the same disks.

Usage: script_guide_test.py DISKSET_INSTALL GUIDE
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

INSTALL = None
GUIDE = None

PROJECT = (
    "@DefineProject\n"
    "  @Name = \"Demo\"\n"
    "  @Version = \"1.0\"\n"
    "  @OutDrive = C\n"
    "  @Subdir = \"\\\\DEMO\"\n"
    "@EndProject\n"
)


# key="text" (no double quote inside, no escapes) or key=word
OPTION = re.compile(r'(\w+)=(?:"([^"]*)"|(\S*))')


def examples(text):
    """Yields (line number, options, script) of every dat block."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```dat"):
            start = i + 1
            opts = [k + "=" + (q if q or not b else b)
                    for k, q, b in OPTION.findall(line[len("```dat"):])]
            body = []
            i += 1
            while not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            yield start, opts, "\n".join(body) + "\n"
        i += 1


def parse(opts):
    spec = {"keys": "", "exit": "0"}
    many = {}
    for opt in opts:
        key, _, value = opt.partition("=")
        if key in ("keys", "exit"):
            spec[key] = value
        else:
            many.setdefault(key, []).append(value)
    return spec, many


def text_of(value):
    return value.replace("\\n", "\r\n")


class Guide(unittest.TestCase):
    def host_path(self, root, dos):
        drive, rest = dos[0].upper(), dos[2:].lstrip("\\")
        folder = {"A": "disk1", "C": "c"}[drive]
        return os.path.join(root, folder, *[p for p in rest.split("\\") if p])

    def make_set(self, root, script, many, ends):
        """The disks and C: of an example under root; gives the lines of
        the standard project block put before the script (0 when none)."""
        for name in ("disk1", "disk2", "c"):
            os.makedirs(os.path.join(root, name))
        offset = 0
        if not script.lstrip().startswith("@DefineProject"):
            script = PROJECT + script
            offset = PROJECT.count("\n")
        if ends == "crlf":
            script = script.replace("\n", "\r\n")
        with open(os.path.join(root, "disk1", "INSTALL.DAT"), "w", newline="") as f:
            f.write(script)
        for given in many.get("given", []):
            path, _, text = given.partition("|")
            host = self.host_path(root, path)
            os.makedirs(os.path.dirname(host), exist_ok=True)
            with open(host, "w", newline="") as f:
                f.write(text_of(text))
        for given in many.get("disk2", []):
            name, _, text = given.partition("|")
            with open(os.path.join(root, "disk2", name), "w", newline="") as f:
                f.write(text_of(text))
        return offset

    def drives(self, root):
        disks = os.path.join(root, "disk1") + "," + os.path.join(root, "disk2")
        return ["--floppy", "A=" + disks, "--drive", "C=" + os.path.join(root, "c")]

    def run_example(self, line, opts, script, ends):
        spec, many = parse(opts)
        with tempfile.TemporaryDirectory() as root:
            self.make_set(root, script, many, ends)
            screens = os.path.join(root, "screens.txt")
            args = [INSTALL] + self.drives(root) + [
                    "--keys-text", spec["keys"], "--screens", screens, "--timeout", "30"]
            args += many.get("args", [])
            run = subprocess.run(args, capture_output=True, text=True, errors="replace")
            seen = ""
            if os.path.exists(screens):
                with open(screens, encoding="utf-8", errors="replace") as f:
                    seen = f.read()
            where = "example at line %d (%s)\nscreens:\n%s\nstderr:\n%s" % (
                line, ends, seen, run.stderr)
            self.assertEqual(run.returncode, int(spec["exit"]), where)
            for text in many.get("screen", []):
                self.assertIn(text, seen, where)
            for text in many.get("noscreen", []):
                self.assertNotIn(text, seen, where)
            for text in many.get("stdout", []):
                self.assertIn(text, run.stdout, where + "\nstdout:\n" + run.stdout)
            for path in many.get("file", []):
                self.assertTrue(os.path.isfile(self.host_path(root, path)), path + "\n" + where)
            for path in many.get("nofile", []):
                self.assertFalse(os.path.exists(self.host_path(root, path)), path + "\n" + where)
            for item in many.get("contains", []):
                path, _, text = item.partition("|")
                host = self.host_path(root, path)
                self.assertTrue(os.path.isfile(host), path + "\n" + where)
                with open(host, newline="", encoding="latin-1") as f:
                    self.assertIn(text_of(text), f.read(), path + "\n" + where)

    def check_example(self, line, opts, script, ends):
        _, many = parse(opts)
        with tempfile.TemporaryDirectory() as root:
            offset = self.make_set(root, script, many, ends)
            run = subprocess.run([INSTALL, "--check"] + self.drives(root), capture_output=True,
                                 text=True, errors="replace", timeout=60)
        where = "example at line %d (%s)\nstdout:\n%s\nstderr:\n%s" % (
            line, ends, run.stdout, run.stderr)
        wanted = [int(n) + offset for n in many.get("check", [])]
        self.assertEqual(run.returncode, 1 if wanted else 0, where)
        for n in wanted:
            self.assertIn("INSTALL.DAT:%d: error: " % n, run.stdout, where)

    def test_every_example_checks_as_marked(self):
        with open(GUIDE, encoding="utf-8") as f:
            found = list(examples(f.read()))
        for line, opts, script in found:
            for ends in ("crlf", "lf"):
                with self.subTest(line=line, ends=ends):
                    self.check_example(line, opts, script, ends)

    def test_every_example(self):
        with open(GUIDE, encoding="utf-8") as f:
            found = list(examples(f.read()))
        self.assertTrue(found, "no examples in " + GUIDE)
        only = os.environ.get("GUIDE_LINE")  # runs one example when set
        for line, opts, script in found:
            if only and int(only) != line:
                continue
            for ends in ("crlf", "lf"):
                with self.subTest(line=line, ends=ends):
                    self.run_example(line, opts, script, ends)


if __name__ == "__main__":
    INSTALL, GUIDE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
