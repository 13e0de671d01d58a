#!/usr/bin/env python3
"""Whole runs of `diskset-install --plan`: a script on a folder of disks,
its menus answered by key scripts, the plan read back as JSON (and as
text); nothing may be written on any drive.

Usage: plan_run_test.py DISKSET_INSTALL
"""
import json
import os
import subprocess
import sys
import unittest

from run_support import FolderTest, lf
import run_support

INSTALL = None

# The shared header with a group of options.
PROJECT = run_support.PROJECT.replace("@EndProject", " @Group = \"A\"\r\n@EndProject")

SCRIPT = PROJECT + (
    "@GetGroups\r\nWhat shall be installed?\r\n@CheckBox\r\n"
    "@Set A = \"Drivers\"\r\n@Set B = \"Tools\"\r\n@Set C = \"Samples\"\r\n@EndGroups\r\n"
    "@GetOption @Option 7 = \"Windows drivers\" @Option 9 = \"DOS drivers\" @EndOption\r\n"
    "@DefineDisk\r\n @Label = \"Demo Disk 1\"\r\n"
    " @File README.TXT @Size 1200 @Out *.*\r\n"
    " @BeginLib DRIVERS\r\n"
    "  @File *.DRV @Group A @Out DRV\\*.*\r\n"
    "  @File WIN.DLL @Group A @Option 7 @Size 3000 @AskOverwrite\r\n"
    "  @File DOS.EXE @Group A @Option 9 @Size 4000\r\n"
    " @EndLib\r\n"
    " @File TOOL.EXE @Group B @Decompress @Size 500 @NoOverwrite @Out D:\\BIN\\*.*\r\n"
    " @File SAMPLE.WAV @Group C @Size 9000\r\n"
    " @File SETUP.BAT @AppendTo \\AUTOEXEC.BAT\r\n"
    "@EndDisk\r\n"
)


class PlanRun(FolderTest):
    def setUp(self):
        super().setUp()
        self.disk1 = self.folder("disk1")
        self.c = self.folder("c")
        self.d = self.folder("d")

    def plan(self, script, keys, form="json", profile=None, extra=()):
        """Runs the script from A: with C: and D:; gives (exit code, stdout)."""
        self.write(os.path.join(self.disk1, "INSTALL.DAT"), script)
        # A profile that maps C: itself (its free space) keeps it.
        c = [] if profile and "letter = \"C\"" in profile else ["--drive", "C=" + self.c]
        args = [INSTALL, "--floppy", "A=" + self.disk1] + c + [
                "--drive", "D=" + self.d, "--keys-text", keys,
                "--plan" if form == "text" else "--plan=" + form]
        if profile is not None:
            machine = os.path.join(self.root, "pc.toml")
            self.write(machine, profile)
            args += ["--machine", machine]
        args += list(extra)
        r = subprocess.run(args, capture_output=True, timeout=60)
        return r.returncode, r.stdout.decode("utf-8")

    def files_written(self):
        found = []
        for top in (self.c, self.d):
            for dirpath, dirnames, filenames in os.walk(top):
                found += [os.path.join(dirpath, f) for f in filenames]
                found += [os.path.join(dirpath, d) for d in dirnames]
        return found

    def test_groups_and_options_filter_the_plan(self):
        # Check B as well as A, then choose option 7.
        for script in (SCRIPT, lf(SCRIPT)):
            code, out = self.plan(script, "{Down}{Space}{Enter}{Enter}")
            self.assertEqual(code, 0, out)
            plan = json.loads(out)
            self.assertEqual(plan["groups"], ["A", "B"])
            self.assertEqual(plan["options"], [7])
            self.assertEqual(plan["project"]["subdir"], "\\DEMO\\")
            disk = plan["disks"][0]
            self.assertEqual(disk["label"], "Demo Disk 1")
            names = [(f["library"], f["name"], f["out"]) for f in disk["files"]]
            self.assertEqual(names, [
                (None, "README.TXT", "C:\\DEMO\\README.TXT"),
                ("DRIVERS.RED", "*.DRV", "C:\\DEMO\\DRV\\*.DRV"),
                ("DRIVERS.RED", "WIN.DLL", "C:\\DEMO\\WIN.DLL"),
                (None, "TOOL.EXE", "D:\\BIN\\TOOL.EXE"),
                (None, "SETUP.BAT", "C:\\AUTOEXEC.BAT"),
            ])
            tool = disk["files"][3]
            self.assertEqual((tool["compressed"], tool["overwrite"], tool["size"]),
                             (True, "never", 500))
            self.assertEqual(disk["files"][2]["overwrite"], "ask")
            self.assertTrue(disk["files"][4]["append"])
            space = {s["drive"]: s for s in plan["space"]}
            self.assertEqual(space["C"]["required"], 4200)
            self.assertEqual(space["D"]["required"], 500)
            self.assertEqual(self.files_written(), [])

    def test_text_plan_for_a_person(self):
        code, out = self.plan(SCRIPT, "{Enter}{Down}{Enter}", form="text")
        self.assertEqual(code, 0, out)
        self.assertIn("Plan for Demo 1.0\n", out)
        self.assertIn("Groups: A\n", out)
        self.assertIn("Options: 9\n", out)
        self.assertIn("Disk 1 \"Demo Disk 1\"\n", out)
        self.assertIn("  DRIVERS.RED: DOS.EXE -> C:\\DEMO\\DOS.EXE, 4000 bytes, overwrite always\n",
                      out)
        self.assertIn("  SETUP.BAT -> C:\\AUTOEXEC.BAT, 0 bytes, overwrite always, appended\n", out)
        self.assertIn("  C: needs 5200 bytes, has ", out)
        self.assertNotIn("TOOL.EXE", out)
        self.assertEqual(self.files_written(), [])

    def test_size_classes_on_floppy_output_disks(self):
        script = (
            "@DefineProject @Name = \"D\" @Version = \"1\" @OutDrive = B @Subdir = \"\\\\\"\r\n"
            "@EndProject\r\n"
            "@DefineDisk @Label = \"Disk 1\"\r\n"
            " @File F.TXT @Size 5 @Out720K \\S720\\* @Out1440K \\S1440\\*\r\n"
            " @File G.TXT @Size 7 @Out \"Disk B\":*.*\r\n"
            " @File H.TXT @Size 9 @Out \"Disk B\":*.*\r\n"
            "@EndDisk\r\n")
        for size, first in ((362496, None), (737280, "B:\\S720\\F"), (1474560, "B:\\S1440\\F")):
            floppy = self.folder("floppy")
            profile = ("[[drive]]\nletter = \"B\"\nkind = \"removable\"\n"
                       "media = [\"%s\"]\nsize = %d\nfree = %d\n" % (floppy, size, size))
            for text in (script, lf(script)):
                code, out = self.plan(text, "", profile=profile)
                self.assertEqual(code, 0, out)
                plan = json.loads(out)
                outs = [f["out"] for f in plan["disks"][0]["files"]]
                expected = ([first] if first else []) + ["B:\\G.TXT", "B:\\H.TXT"]
                self.assertEqual(outs, expected, size)
                disks = {(o["label"], o["planned"]) for o in plan["output_disks"]}
                first_disk = {("INSTALL Drive B: first disk", 5)} if first else set()
                self.assertEqual(disks, first_disk | {("Disk B", 16)}, size)
                self.assertEqual(plan["space"], [])  # floppies are checked disk by disk

    def test_thresholds_out_of_order_are_refused(self):
        script = PROJECT + (
            "@DefineDisk @Label = \"Disk 1\"\r\n"
            " @File F.TXT @Out1440K \\A\\* @Out720K \\B\\*\r\n@EndDisk\r\n")
        screens = os.path.join(self.root, "screens.txt")
        code, out = self.plan(script, "{Esc}", extra=["--screens", screens])
        self.assertEqual((code, out), (1, ""))  # a fatal error: no plan
        with open(screens, encoding="utf-8") as f:
            self.assertIn("@Outxxx commands are not in ascending order", f.read())

    def test_requires_against_free_space_with_overwritten_files(self):
        # 32768 bytes free on C:; the old README.TXT (8000 bytes) is replaced.
        self.write(os.path.join(self.c, "DEMO", "README.TXT"), "x" * 8000)
        profile = "[[drive]]\nletter = \"C\"\npath = \"%s\"\nfree = 32768\n" % self.c
        for requires, enough in ((40768, True), (40769, False)):
            script = PROJECT.replace("@EndProject", "@Requires %d\r\n@EndProject" % requires) + (
                "@DefineDisk @Label = \"Disk 1\" @File README.TXT @EndDisk\r\n")
            code, out = self.plan(script, "", profile=profile)
            self.assertEqual(code, 0, out)
            space = json.loads(out)["space"]
            self.assertEqual(space, [{"drive": "C", "required": requires, "free": 32768,
                                      "overwritten": 8000, "checked_per_disk": False,
                                      "enough": enough}])
        script = PROJECT + (
            "@DefineDisk @Label = \"Disk 1\" @File README.TXT @Size 40000 @EndDisk\r\n")
        code, out = self.plan(script, "", profile=profile)
        space = json.loads(out)["space"][0]
        self.assertEqual((space["required"], space["overwritten"], space["enough"]),
                         (40000, 8000, True))

    def snapshot(self):
        """Every entry on C: and D: with its kind, mode, time and bytes."""
        snap = {}
        for top in (self.c, self.d):
            for dirpath, dirnames, filenames in os.walk(top):
                for name in dirnames + filenames:
                    path = os.path.join(dirpath, name)
                    st = os.lstat(path)
                    data = None
                    if os.path.isfile(path):
                        with open(path, "rb") as f:
                            data = f.read()
                    snap[os.path.relpath(path, self.root)] = (st.st_mode, st.st_mtime_ns, data)
        return snap

    def test_a_plan_acts_on_nothing_and_lists_each_action(self):
        # Every verb and function that acts at once, and every way to start a
        # program; each line's number is what the plan gives the action.
        acting = [
            (r'@Delete("C:\\OLD\\*.*")', "delete", "C:\\OLD\\A.TXT"),
            (r'@RmDir("C:\\EMPTY")', "rmdir", "C:\\EMPTY"),
            (r'@MkDir("C:\\NEW\\SUB")', "mkdir", "C:\\NEW\\SUB"),
            (r'@Copy("A:\\README.TXT", "C:\\NEW\\SUB")', "write", "C:\\NEW\\SUB\\README.TXT"),
            (r'@Rename("C:\\KEEP.TXT", "KEPT.TXT")', "rename", "C:\\KEEP.TXT"),
            (r'@Chmod("C:\\KEEP.TXT", "R+")', "attrib", "C:\\KEEP.TXT"),
            (r'@WRITE("C:\\KEEP.TXT", "at", "more")', "write", "C:\\KEEP.TXT"),
            (r'@WRITE("D:\\NEW.TXT", , "new")', "write", "D:\\NEW.TXT"),
            (r'@FILEDATE("C:\\KEEP.TXT", 736259400)', "date", "C:\\KEEP.TXT"),
            (r'@AddFileStr("C:\\AUTOEXEC.BAT", "SET X=1", "SET X")', "write", "C:\\AUTOEXEC.BAT"),
            (r'@ReplaceFileStr("C:\\AUTOEXEC.BAT", "MOUSE", "")', "write", "C:\\AUTOEXEC.BAT"),
            (r'@DelFileBlk("C:\\AUTOEXEC.BAT", "REM A", "REM B")', "write", "C:\\AUTOEXEC.BAT"),
            (r'@BackUpFile("C:\\AUTOEXEC.BAT", "BAK")', "write", "C:\\AUTOEXEC.BAK"),
            (r'@SETENV("BLASTER", "A220")', "setenv", "BLASTER=A220"),
            (r'@SYSTEM("MD C:\\MADE")', "run", "MD C:\\MADE"),
            (r'@SPAWN("CARDSET 4 220")', "run", "CARDSET"),
            (r'@DisSpawn("C:\\TOOL.EXE 1")', "run", "C:\\TOOL.EXE"),
        ]
        body = "".join(line + "\r\n" for line, _, _ in acting)
        first = PROJECT.count("\r\n") + 1
        script = PROJECT + body + "@DefineDisk @Label = \"Disk 1\" @File README.TXT @EndDisk\r\n"
        self.write(os.path.join(self.disk1, "README.TXT"), "read me\r\n")
        self.write(os.path.join(self.c, "OLD", "A.TXT"), "old")
        self.folder(os.path.join("c", "EMPTY"))
        self.write(os.path.join(self.c, "KEEP.TXT"), "keep\x1a")
        self.write(os.path.join(self.c, "TOOL.EXE"), "#!/bin/sh\ntouch ran\n")
        os.chmod(os.path.join(self.c, "TOOL.EXE"), 0o755)
        self.write(os.path.join(self.c, "AUTOEXEC.BAT"),
                   "REM A\r\nLH MOUSE\r\nREM B\r\nSET X=0\r\n")
        before = self.snapshot()
        for text in (script, lf(script)):
            code, out = self.plan(text, "")
            self.assertEqual(code, 0, out)
            self.assertEqual(self.snapshot(), before)
            actions = json.loads(out)["actions"]
            listed = {(a["line"], a["action"], a["target"]) for a in actions}
            for n, (_, kind, target) in enumerate(acting):
                self.assertIn((first + n, kind, target), listed)
            self.assertNotIn("KEVO.TMP", out)
            rename = [a for a in actions if a["action"] == "rename"]
            self.assertEqual([(a["target"], a["detail"]) for a in rename],
                             [("C:\\KEEP.TXT", "C:\\KEPT.TXT")])
            spawn = [a for a in actions if a["target"] == "CARDSET"]
            self.assertEqual(spawn[0]["detail"], "4 220")
        code, out = self.plan(script, "", form="text")
        self.assertEqual(self.snapshot(), before)
        self.assertIn("line %d: delete C:\\OLD\\A.TXT\n" % first, out)
        self.assertIn("line %d: make directory C:\\NEW\\SUB\n" % (first + 2), out)
        self.assertIn("line %d: run CARDSET 4 220\n" % (first + 15), out)

    def test_a_plan_without_actions_lists_none(self):
        code, out = self.plan(SCRIPT, "{Enter}{Down}{Enter}")
        self.assertEqual(json.loads(out)["actions"], [])
        code, out = self.plan(SCRIPT, "{Enter}{Down}{Enter}", form="text")
        self.assertNotIn("Actions", out)

    def test_space_sums_do_not_wrap(self):
        # 3 x 2147483647 + 2 bytes is 2 bytes over 6 GiB: summed in 32 bits it
        # would be 1 byte, and the plan would seem to fit.
        profile = "[[drive]]\nletter = \"C\"\npath = \"%s\"\nfree = 1000000\n" % self.c
        files = "".join(" @File F%d.DAT @Size 2147483647\r\n" % n for n in range(3))
        script = PROJECT + ("@DefineDisk @Label = \"Disk 1\"\r\n" + files +
                            " @File G.DAT @Size 2\r\n@EndDisk\r\n")
        for text in (script, lf(script)):
            code, out = self.plan(text, "", profile=profile)
            self.assertEqual(code, 0, out)
            [space] = json.loads(out)["space"]
            self.assertEqual((space["drive"], space["required"], space["enough"]),
                             ("C", 3 * 2147483647 + 2, False))
            # Run for real, the plan ends in the shortage report: a failure.
            machine = os.path.join(self.root, "pc.toml")
            screens = os.path.join(self.root, "screens.txt")
            r = subprocess.run([INSTALL, "--floppy", "A=" + self.disk1, "--machine", machine,
                                "--keys-text", "{Esc}", "--screens", screens],
                               capture_output=True, timeout=60)
            self.assertEqual(r.returncode, 1, r.stderr)
            with open(screens, encoding="utf-8") as f:
                self.assertIn("The minimum required free space is 6442450943 bytes.", f.read())
            self.assertEqual(self.files_written(), [])

    def test_a_bad_plan_option_is_refused(self):
        self.write(os.path.join(self.disk1, "INSTALL.DAT"), PROJECT)
        r = subprocess.run([INSTALL, "--floppy", "A=" + self.disk1, "--plan=xml"],
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"--plan", r.stderr)


if __name__ == "__main__":
    INSTALL = sys.argv.pop(1)
    unittest.main()
