// Floppy images of a disk set: OUTDIR/DISK1.IMG, DISK2.IMG ... beside the
// disk folders, FAT12 images of the set's disk size made from those folders
// with Debian's mtools (mformat, mcopy). Not the layout of the disks
// (diskset.h).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "pack/diskset.h"

namespace pack {

// The mformat size ("360", "720", "1200", "1440", "2880") of the smallest
// floppy that holds a disk of the format. Throws PackError when none does.
std::string image_format(const DiskFormat& format);

// A disk's label as a volume label: upper case, the characters DOS allows
// in one, at most 11.
std::string volume_label(const std::string& label);

using Warn = std::function<void(const std::string& what)>;

// Writes OUTDIR/DISKn.IMG from the folders OUTDIR/DISKn that
// write_disk_set wrote, file dates kept; replaces images of an earlier run.
// The same folders give the same images byte for byte: the serial number
// comes from the disk's content, the label's date is the set's. A label
// that reads otherwise as a volume label is told to `warn`. Throws
// PackError naming the image when mtools fails.
void write_disk_images(const DiskSet& set, const std::filesystem::path& outdir,
                       const Warn& warn = nullptr);

}  // namespace pack
