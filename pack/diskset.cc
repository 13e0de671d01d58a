/*
 * Turns a manifest into a set of floppy disks and writes them out as folders, an installer script
 * and a summary table. Planner loads and compresses one manifest disk at a time, then places its
 * items in order until one does not fit. What is left moves to the next disk, ahead of that disk's
 * own items, and a compressed file cut at the end of a disk travels as a Carry. The finished
 * DiskSet holds all file bytes in memory, so planning ends before write_disk_set touches the
 * output folder.
 */
#include "pack/diskset.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "install/transfer/calc_crc.h"
#include "pack/frame.h"
#include "pack/outfile.h"

namespace pack {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kHeader = transfer::kSubFileHeaderSize;
constexpr std::uint64_t kMinFragment = 256;  // stream bytes worth splitting off

// After compress_loaded a file to be compressed has `comp` set and `data` empty; plain and stored
// files keep `data` and a null `comp`. place_library tells the two kinds of member apart by that
// pointer.
struct Loaded {
  std::string name;
  std::uint32_t datetime = 0;
  std::int64_t mtime = 0;
  std::vector<std::uint8_t> data;          // plain and stored
  std::shared_ptr<const Compressed> comp;  // compressed
};

std::int64_t mtime_of(const fs::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) throw PackError("cannot read " + p.string());
  return st.st_mtime;
}

Loaded load(const Source& s) {
  std::ifstream in(s.path, std::ios::binary);
  if (!in) throw PackError("cannot read " + s.path.string());
  Loaded l;
  l.name = s.name;
  l.mtime = mtime_of(s.path);
  l.datetime = dos_datetime(l.mtime);
  l.data.assign(std::istreambuf_iterator<char>(in), {});
  // Sizes are later narrowed to 32 bits for the script entries, so larger files are turned away
  // here.
  if (l.data.size() > 0x7FFFFFFF) throw PackError(s.path.string() + " is too large");
  return l;
}

// Compresses the loaded files together, each in place of its data.
void compress_loaded(const std::vector<Loaded*>& files, const Progress& progress) {
  // The spans point into each file's `data`, which must therefore stay untouched until
  // compress_all returns. Results are matched to files by index.
  std::vector<std::span<const std::uint8_t>> inputs;
  for (const Loaded* l : files) {
    if (progress) progress("compressing " + l->name);
    inputs.emplace_back(l->data);
  }
  std::vector<Compressed> done = compress_all(inputs);
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i]->comp = std::make_shared<const Compressed>(std::move(done[i]));
    // Frees the uncompressed bytes; from here on the file is its compressed stream.
    files[i]->data = {};
  }
}

// What is still to be placed, in order.
struct Item {
  enum Kind { kPlain, kStandalone, kLibrary } kind = kPlain;
  std::string name;
  Loaded file;                 // plain, standalone
  std::deque<Loaded> members;  // library, in order
};

// The rest of a split file, continuing on the next disk.
struct Carry {
  // A copy of the Loaded, as the item it came from is popped once its first fragment is placed.
  // The compressed stream is behind a shared pointer and is not duplicated.
  Loaded file;
  std::size_t offset = 0;  // first stream byte not yet placed
  // Number of the next fragment. The piece that starts a split is 1, so a carry starts at 2; a
  // member that is not split is numbered 0.
  std::uint16_t fragment = 2;
};

// Disk space is given out in whole clusters: with clusters of 512, a size of 513 takes 1024 and a
// size of 0 takes nothing. `cluster` must not be zero.
std::uint64_t round_up(std::uint64_t n, std::uint64_t cluster) {
  return (n + cluster - 1) / cluster * cluster;
}

// Keeps a reference to the manifest, which must outlive it. The room counters describe one disk
// and are reset by fill_disk, while `carry_` lives on from one disk to the next.
class Planner {
 public:
  explicit Planner(const Manifest& m) : m_(m), f_(m.format) {}

  DiskSet run(const Progress& progress) {
    check_names();
    DiskSet set{m_.name, m_.version, f_, {}, made_date(), {}};
    std::deque<Item> pending;
    // Goes on past the manifest's disks while items or a carry remain, so a manifest of one disk
    // can give several. Disks added this way are labelled by number.
    for (std::size_t i = 0; i < m_.disks.size() || !pending.empty() || carry_; ++i) {
      std::deque<Item> items = std::move(pending);
      pending.clear();
      std::string label = "Disk " + std::to_string(i + 1);
      if (i < m_.disks.size()) {
        label = m_.disks[i].label;
        for (Item& it : load_disk(m_.disks[i], progress)) items.push_back(std::move(it));
      }
      // fill_disk removes from `items` what it placed; the rest goes first on the next disk, which
      // keeps the manifest's order.
      set.disks.push_back(fill_disk(label, items, set));
      pending = std::move(items);
      if (set.disks.size() > 999) throw PackError("more than 999 disks");
    }
    if (set.disks.size() > m_.disks.size()) {
      std::string added;
      for (std::size_t i = m_.disks.size(); i < set.disks.size(); ++i) {
        added += (added.empty() ? "\"" : ", \"") + set.disks[i].label + "\"";
      }
      set.notes.push_back("the files need " + std::to_string(set.disks.size()) +
                          " disks, the manifest lists " + std::to_string(m_.disks.size()) +
                          ": the disks added are labelled " + added);
    }
    return set;
  }

 private:
  // Names must be unique over the whole set, not just on one disk, because an item may end up on a
  // later disk than the one that lists it.
  void check_names() {
    std::map<std::string, std::string> seen;  // output name -> where
    const auto add = [&](const std::string& name, const std::string& where) {
      if (!transfer::is_8_3_name(name))
        throw PackError(where + ": \"" + name + "\" is not an 8.3 name");
      if (name == "DISK.ID") throw PackError(where + ": DISK.ID is written by diskpack");
      // emplace leaves an earlier entry in place, so on a clash `it->second` still says where the
      // name was first used.
      const auto [it, fresh] = seen.emplace(name, where);
      if (!fresh) throw PackError("two files named " + name + ": " + it->second + " and " + where);
    };
    for (const DiskSpec& d : m_.disks) {
      for (const Source& s : d.files) add(s.name, s.path.string());
      for (const Source& s : d.compressed) add(s.name, s.path.string());
      for (const LibrarySpec& l : d.libraries) {
        for (const Source& s : l.members) add(s.name, s.path.string());
        for (const Source& s : l.stored) add(s.name, s.path.string());
      }
    }
    // Library names are disk files too; a library that continues on the
    // next disk keeps its name there, so no two libraries may share one.
    for (const DiskSpec& d : m_.disks) {
      for (const LibrarySpec& l : d.libraries) add(l.name, "library " + l.name);
    }
    // Kept so that fresh_library_name can avoid each name that the manifest uses, on whatever
    // disk.
    names_ = seen;
  }

  // SOURCE_DATE_EPOCH, or the newest of the sources' dates.
  std::int64_t made_date() const {
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
      const std::string_view e(epoch);
      // Digits alone, and at most 12 of them, so stoll below can neither fail nor overflow. An
      // empty variable counts as unset.
      if (e.size() > 12 || e.find_first_not_of("0123456789") != std::string_view::npos) {
        throw PackError("SOURCE_DATE_EPOCH \"" + std::string(e) + "\" is not a count of seconds");
      }
      return std::stoll(std::string(e));
    }
    // Starting at 0 means that a manifest without sources, or with none dated after 1970 began,
    // gives 0.
    std::int64_t newest = 0;
    const auto see = [&](const std::vector<Source>& sources) {
      for (const Source& s : sources) newest = std::max(newest, mtime_of(s.path));
    };
    for (const DiskSpec& d : m_.disks) {
      see(d.files);
      see(d.compressed);
      for (const LibrarySpec& l : d.libraries) {
        see(l.members);
        see(l.stored);
      }
    }
    return newest;
  }

  // The order built here is the order of placement: plain files, then libraries, then standalone
  // compressed files. Within a library the members to compress come before the stored ones, and
  // the loop below relies on that.
  std::vector<Item> load_disk(const DiskSpec& d, const Progress& progress) const {
    std::vector<Item> out;
    for (const Source& s : d.files) out.push_back({Item::kPlain, s.name, load(s), {}});
    for (const LibrarySpec& l : d.libraries) {
      Item lib{Item::kLibrary, l.name, {}, {}};
      for (const Source& s : l.members) lib.members.push_back(load(s));
      for (const Source& s : l.stored) lib.members.push_back(load(s));
      out.push_back(std::move(lib));
    }
    for (const Source& s : d.compressed) out.push_back({Item::kStandalone, s.name, load(s), {}});
    // Once `out` is whole, so that the files stay where they are: each
    // library's compressed members (its first ones), then standalone files.
    std::vector<Loaded*> to_compress;
    // Index into d.libraries, advanced at each library item; it matches because the libraries were
    // added to `out` in that same order.
    std::size_t lib = 0;
    for (Item& it : out) {
      if (it.kind == Item::kLibrary) {
        for (std::size_t i = 0; i < d.libraries[lib].members.size(); ++i)
          to_compress.push_back(&it.members[i]);
        ++lib;
      } else if (it.kind == Item::kStandalone) {
        to_compress.push_back(&it.file);
      }
    }
    compress_loaded(to_compress, progress);
    return out;
  }

  // Room accounting of the disk being filled.
  std::uint64_t room_ = 0;   // free bytes, whole clusters
  std::size_t entries_ = 0;  // root directory entries used

  bool entry_free() const { return f_.root_entries == 0 || entries_ < f_.root_entries; }

  // The most a file of `size` bytes can grow by on this disk.
  std::uint64_t growth(std::uint64_t size) const {
    // The unused tail of the file's last cluster is already paid for. With clusters of 512 and
    // 1024 bytes free, a file of 700 bytes occupies 1024 and can grow by 1024 + 324 = 1348.
    return room_ + (round_up(size, f_.cluster) - size);
  }

  // Charges just the clusters that growth adds: from 700 to 1100 bytes with clusters of 512 costs
  // 1536 - 1024 = 512. room_ is unsigned, so callers check that the new size fits first.
  void take(std::uint64_t old_size, std::uint64_t new_size) {
    room_ -= round_up(new_size, f_.cluster) - round_up(old_size, f_.cluster);
  }

  // Names the library that carries a split file where the disk has none of its own: BIG.EXE gives
  // BIG.RED, or SPLIT1.RED, SPLIT2.RED and so on if that is taken.
  std::string fresh_library_name(const std::string& file_name) const {
    const std::string stem = file_name.substr(0, file_name.find('.'));
    std::string name = stem + ".RED";
    for (int n = 1; names_.count(name) || used_here_.count(name); ++n) {
      name = "SPLIT" + std::to_string(n) + ".RED";
    }
    return name;
  }

  // Fills one disk from the front of `items` and leaves there what has to wait. Each disk starts
  // with one directory entry and the clusters of DISK.ID already used.
  Disk fill_disk(const std::string& label, std::deque<Item>& items, const DiskSet& set) {
    Disk disk{label, {}, 0};
    used_here_.clear();
    room_ = f_.capacity;
    entries_ = 1;
    const std::uint64_t id = round_up(disk_id(set, disk).size(), f_.cluster);
    if (id > room_)
      throw PackError("a disk of " + std::to_string(f_.capacity) +
                      " bytes cannot hold its DISK.ID");
    room_ -= id;

    // The carry has to go first: place_library either finishes it or ends the disk, so place_file
    // never starts with an older carry pending and can overwrite `carry_`.
    if (carry_) {
      // The continuation becomes the first member of the disk's first library.
      auto lib = std::find_if(items.begin(), items.end(),
                              [](const Item& it) { return it.kind == Item::kLibrary; });
      Item front;
      if (lib != items.end()) {
        front = std::move(*lib);
        items.erase(lib);
      } else {
        // An empty library serves as the container; place_library puts the fragment into it.
        front = {Item::kLibrary, fresh_library_name(carry_->file.name), {}, {}};
      }
      items.push_front(std::move(front));
    }

    while (!items.empty()) {
      Item& it = items.front();
      // The first item that does not go in whole ends the disk. Smaller items behind it are not
      // tried, so the order of the set holds.
      const Fill fill = it.kind == Item::kLibrary ? place_library(it, disk) : place_file(it, disk);
      if (fill != Fill::kStopKeep) items.pop_front();
      if (fill != Fill::kDone) break;
    }
    // A disk that took nothing while something waits would be followed by more like it, up to the
    // limit on disks. Stopping here lets the error name the file.
    if (disk.files.empty() && (!items.empty() || carry_)) {
      throw PackError(first_name(items) + " does not fit on a disk of " +
                      std::to_string(f_.capacity) + " bytes");
    }
    // Counts whole clusters and includes DISK.ID, so it can exceed the sum of the file sizes.
    disk.used = f_.capacity - room_;
    return disk;
  }

  // The file that comes next.
  std::string first_name(const std::deque<Item>& items) const {
    // Without a carry `items` must not be empty. For a library the first member is named, since
    // that is what did not fit.
    if (carry_) return carry_->file.name;
    const Item& it = items.front();
    return it.kind == Item::kLibrary && !it.members.empty() ? it.members.front().name : it.name;
  }

  // What became of the item at the front: placed whole, or the disk is full
  // with the item kept for the next disk or used up (its rest is the carry).
  enum class Fill { kDone, kStopKeep, kStopDone };

  // Plain files go in whole or wait for the next disk; a compressed one may be cut to fill the
  // disk.
  Fill place_file(Item& it, Disk& disk) {
    if (!entry_free()) return Fill::kStopKeep;
    if (it.kind == Item::kPlain) {
      if (round_up(it.file.data.size(), f_.cluster) > room_) return Fill::kStopKeep;
      // Must come before the move two lines down, which empties the vector whose size is read
      // here.
      take(0, it.file.data.size());
      ++entries_;
      DiskFile f{it.name, std::move(it.file.data), it.file.mtime, false, {}};
      f.entries.push_back({it.name, static_cast<std::uint32_t>(f.bytes.size()),
                           transfer::updcrc(transfer::kCrcInit, f.bytes), false, false});
      disk.files.push_back(std::move(f));
      used_here_.insert(it.name);
      return Fill::kDone;
    }
    // A standalone compressed file: whole, or its first fragment.
    const Compressed& c = *it.file.comp;
    std::vector<std::uint8_t> bytes;
    const std::uint64_t whole = kHeader + framed_size(c.stream.size());
    if (round_up(whole, f_.cluster) <= room_) {
      append_member(bytes,
                    compressed_member(it.name, it.file.datetime, c, 0, c.stream.size(), 0, true));
    } else {
      // The guard keeps the unsigned subtraction from wrapping when not even a header fits.
      // data_that_fits then allows for the framing around the stream bytes.
      const std::uint64_t fits = growth(0) >= kHeader ? data_that_fits(growth(0) - kHeader) : 0;
      if (fits < kMinFragment) return Fill::kStopKeep;
      append_member(bytes, compressed_member(it.name, it.file.datetime, c, 0, fits, 1, false));
      carry_ = Carry{it.file, fits, 2};
    }
    take(0, bytes.size());
    ++entries_;
    DiskFile f{it.name, std::move(bytes), 0, false, {}};
    // Size and CRC are those of the whole uncompressed file even when this disk holds just
    // fragment 1; the lines for later fragments give neither.
    f.entries.push_back({it.name, c.size, c.crc, true, false});
    disk.files.push_back(std::move(f));
    used_here_.insert(it.name);
    return carry_ ? Fill::kStopDone : Fill::kDone;
  }

  // Places what fits of a library: the continuation of a split file first.
  Fill place_library(Item& it, Disk& disk) {
    // Built on the side and added to the disk at the end if it received any bytes, so a library
    // whose first member does not fit leaves no empty file.
    DiskFile lib{it.name, {}, 0, true, {}};
    if (!entry_free()) return Fill::kStopKeep;
    // Turns false as soon as something has to wait for another disk, which also ends the member
    // loop.
    bool all = true;
    if (carry_) {
      const Compressed& c = *carry_->file.comp;
      const std::uint64_t rest = c.stream.size() - carry_->offset;
      const std::uint64_t can = growth(0) >= kHeader ? data_that_fits(growth(0) - kHeader) : 0;
      const std::uint64_t n = std::min(rest, can);
      // No minimum applies to a continuation: any nonzero number of stream bytes is placed, unlike
      // the first cut of a file.
      if (n == 0) return Fill::kStopKeep;
      const bool last = n == rest;
      const auto m = compressed_member(carry_->file.name, carry_->file.datetime, c, carry_->offset,
                                       carry_->offset + n, carry_->fragment, last);
      take(0, kHeader + m.stored.size());
      append_member(lib.bytes, m);
      // Marked as a continuation, so the zero size and CRC are left out of the script.
      lib.entries.push_back({carry_->file.name, 0, 0, false, true});
      if (last) {
        carry_.reset();
      } else {
        carry_->offset += n;
        ++carry_->fragment;
        all = false;
      }
    }
    while (all && !it.members.empty()) {
      Loaded& l = it.members.front();
      // Members share one disk file, so room is measured from its present size and a member can
      // use up the slack of the last cluster.
      const std::uint64_t before = lib.bytes.size();
      if (l.comp) {
        const Compressed& c = *l.comp;
        const std::uint64_t whole = kHeader + framed_size(c.stream.size());
        if (whole <= growth(before)) {
          append_member(lib.bytes,
                        compressed_member(l.name, l.datetime, c, 0, c.stream.size(), 0, true));
          lib.entries.push_back({l.name, c.size, c.crc, false, false});
        } else {
          const std::uint64_t fits =
              growth(before) >= kHeader ? data_that_fits(growth(before) - kHeader) : 0;
          if (fits < kMinFragment) {
            all = false;
            break;
          }
          append_member(lib.bytes, compressed_member(l.name, l.datetime, c, 0, fits, 1, false));
          lib.entries.push_back({l.name, c.size, c.crc, false, false});
          // Copies the member before pop_front below discards it. Clearing `all` ends the loop
          // after this fragment has been charged to the disk.
          carry_ = Carry{l, fits, 2};
          all = false;
        }
      } else {
        // Stored members are not split; one that does not fit waits, and the library continues
        // under the same name on the next disk.
        if (kHeader + l.data.size() > growth(before)) {
          all = false;
          break;
        }
        append_member(lib.bytes, stored_member(l.name, l.datetime, l.data));
        lib.entries.push_back({l.name, static_cast<std::uint32_t>(l.data.size()),
                               transfer::updcrc(transfer::kCrcInit, l.data), false, false});
      }
      take(before, lib.bytes.size());
      it.members.pop_front();
    }
    if (!lib.bytes.empty()) {
      ++entries_;
      used_here_.insert(it.name);
      disk.files.push_back(std::move(lib));
    }
    if (all) return Fill::kDone;
    // With no members left the rest is all in the carry and the item can go. Otherwise it stays at
    // the front, and the next disk continues in the same library.
    return it.members.empty() ? Fill::kStopDone : Fill::kStopKeep;
  }

  const Manifest& m_;
  DiskFormat f_;
  std::map<std::string, std::string> names_;  // every name of the set
  std::set<std::string> used_here_;           // names on the disk being filled
  std::optional<Carry> carry_;
};

}  // namespace

DiskSet plan_disks(const Manifest& m, const Progress& progress) { return Planner(m).run(progress); }

// fill_disk reserves room from the length of this text and write_disk_set writes it, so name,
// version and label must not change in between.
std::string disk_id(const DiskSet& set, const Disk& disk) {
  return set.name + "\r\n" + set.version + "\r\n" + disk.label + "\r\n";
}

namespace {

// DISK1, DISK2 ... : the names of disk folders.
bool is_disk_folder_name(const std::string& n) {
  // One to four digits must follow: DISK1 matches, DISK and DISK1.IMG do not.
  return n.size() > 4 && n.size() <= 8 && n.compare(0, 4, "DISK") == 0 &&
         n.find_first_not_of("0123456789", 4) == std::string::npos;
}

}  // namespace

void check_outdir(const fs::path& outdir) {
  make_folder(outdir, "the output folder");
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(outdir, ec)) {
    if (!is_disk_folder_name(e.path().filename().string())) continue;
    const fs::path& dir = e.path();
    // symlink_status looks at the link itself. This test comes first because is_directory follows
    // links and would accept one that leads to a folder.
    if (fs::is_symlink(fs::symlink_status(dir, ec))) {
      throw PackError(dir.string() + " is a symbolic link: diskpack writes no disk through a link");
    }
    if (!fs::is_directory(dir, ec) || !fs::is_regular_file(dir / "DISK.ID", ec)) {
      throw PackError(dir.string() + " exists and is not a disk folder");
    }
  }
  if (ec) throw PackError("cannot read the output folder " + outdir.string() + ": " + ec.message());
}

// The check runs before the first removal, so a refused output folder keeps its earlier disks.
void write_disk_set(const DiskSet& set, const fs::path& outdir) {
  check_outdir(outdir);
  // Folders of an earlier run go (checked above: real disk folders).
  std::error_code ec;
  // Removes all numbered folders, not just those about to be rewritten; otherwise a set that
  // shrinks from four disks to three would leave an old DISK4 behind.
  for (const auto& e : fs::directory_iterator(outdir, ec)) {
    if (is_disk_folder_name(e.path().filename().string())) fs::remove_all(e.path(), ec);
    if (ec) throw PackError("cannot remove " + e.path().string() + ": " + ec.message());
  }
  for (std::size_t i = 0; i < set.disks.size(); ++i) {
    const Disk& d = set.disks[i];
    const fs::path dir = outdir / ("DISK" + std::to_string(i + 1));
    make_folder(dir, "the disk folder");
    const std::string id = disk_id(set, d);
    replace_file(dir / "DISK.ID",
                 std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()), set.made);
    for (const DiskFile& f : d.files)
      replace_file(dir / f.name, f.bytes, f.mtime ? f.mtime : set.made);
  }
}

// Writes one @DefineDisk block per disk, with files in the order they were placed. @Decompress
// appears for standalone compressed files; compressed library members are listed without it.
std::string disk_script(const DiskSet& set) {
  std::string s;
  const auto file_line = [&](const ScriptEntry& e, const char* indent) {
    s += indent;
    s += "@File " + e.name;
    if (e.decompress) s += " @Decompress";
    if (!e.continuation) {
      s += " @Size " + std::to_string(e.size);
      if (e.crc != 0) s += " @CRC " + std::to_string(e.crc);
    }
    s += "\n";
  };
  for (const Disk& d : set.disks) {
    s += "@DefineDisk\n   @Label = \"" + d.label + "\"\n";
    for (const DiskFile& f : d.files) {
      if (!f.library) {
        // A file that is no library has exactly one entry, added by place_file.
        file_line(f.entries.front(), "   ");
        continue;
      }
      s += "   @BeginLib " + f.name + "\n";
      for (const ScriptEntry& e : f.entries) file_line(e, "      ");
      s += "   @EndLib\n";
    }
    s += "@EndDisk\n";
  }
  return s;
}

std::string disk_table(const DiskSet& set) {
  std::string s = "Disk  Label                 Files        Used        Free\n";
  for (std::size_t i = 0; i < set.disks.size(); ++i) {
    const Disk& d = set.disks[i];
    char line[160];
    // The precision in %-20.20s cuts long labels so that the columns stay aligned. The extra file
    // in the count is DISK.ID, which is not in d.files.
    std::snprintf(line, sizeof line, "%-5zu %-20.20s %6zu %11llu %11llu\n", i + 1, d.label.c_str(),
                  d.files.size() + 1, static_cast<unsigned long long>(d.used),
                  static_cast<unsigned long long>(set.format.capacity - d.used));
    s += line;
  }
  return s;
}

}  // namespace pack
