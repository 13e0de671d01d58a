// The installation pass: walks the plan once, disk by disk and file by
// file, and gets every planned file onto the output drive: uncompressed
// data through the RAM staging area, compressed data through the
// decompressor. A split file continues on the next disks; what follows it
// on the disks it passed through is installed once it is complete.
#pragma once

struct Project;

void install(Project& project);

// Immediate mode's copying (immediate_open, immediate_install,
// immediate_close) is declared with the plan builder: script/immediate.h.
