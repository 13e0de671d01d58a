#include "pack/diskset.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "install/transfer/calc_crc.h"
#include "pack/frame.h"
#include "pack/lh5enc.h"
#include "pack/outfile.h"

namespace pack {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kHeader = transfer::kSubFileHeaderSize;
constexpr std::uint64_t kMinFragment = 256;  // stream bytes worth splitting off

// Bytes read or written at a time.
constexpr std::size_t kChunk = 1u << 20;
constexpr std::uint64_t kLargest = 0x7FFFFFFF;  // a file's size must fit a header

// A source file as planned: its bytes stay in the file (plain and stored)
// or its stream in the spill (compressed).
struct Loaded {
  std::string name;
  fs::path path;
  std::uint32_t datetime = 0;
  std::int64_t mtime = 0;
  std::uint32_t size = 0;
  std::uint16_t crc = 0;
  bool compressed = false;
  std::uint64_t offset = 0;  // compressed: its stream in the spill
  std::uint64_t length = 0;
  // With the zero byte the installer's reader fetches ahead.
  std::uint64_t stream_size() const { return length + 1; }
};

[[noreturn]] void too_large(const fs::path& p) { throw PackError(p.string() + " is too large"); }

std::int64_t mtime_of(const fs::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) throw PackError("cannot read " + p.string());
  return st.st_mtime;
}

// A source read a piece at a time, its size and CRC counted as it goes.
class SourceReader {
 public:
  explicit SourceReader(const fs::path& p) : path_(p), in_(p, std::ios::binary) {
    if (!in_) throw PackError("cannot read " + p.string());
  }

  std::size_t read(std::span<std::uint8_t> into) {
    in_.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
    if (in_.bad()) throw PackError("cannot read " + path_.string());
    const auto n = static_cast<std::size_t>(in_.gcount());
    size_ += n;
    if (size_ > kLargest) too_large(path_);
    crc_ = transfer::updcrc(crc_, into.first(n));
    return n;
  }

  std::uint32_t size() const { return static_cast<std::uint32_t>(size_); }
  std::uint16_t crc() const { return crc_; }

 private:
  fs::path path_;
  std::ifstream in_;
  std::uint64_t size_ = 0;
  std::uint16_t crc_ = transfer::kCrcInit;
};

// A source's date, and for one kept as it is its size and CRC.
Loaded load(const Source& s, bool compressed) {
  Loaded l;
  l.name = s.name;
  l.path = s.path;
  l.mtime = mtime_of(s.path);
  l.datetime = dos_datetime(l.mtime);
  l.compressed = compressed;
  if (!compressed) {
    SourceReader in(s.path);
    std::vector<std::uint8_t> chunk(kChunk);
    while (in.read(chunk) != 0) {
    }
    l.size = in.size();
    l.crc = in.crc();
  }
  return l;
}

// Compresses the files together, their streams one after the other into
// the spill; each source is open only while it is read.
void compress_loaded(const std::vector<Loaded*>& files, Spill& spill, const Progress& progress) {
  std::vector<std::optional<SourceReader>> readers(files.size());
  std::vector<Lh5Stream> streams;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Loaded& l = *files[i];
    if (progress) progress("compressing " + l.name);
    std::error_code ec;
    const auto expected = fs::file_size(l.path, ec);
    const auto read = [&readers, &l, i](std::span<std::uint8_t> into) -> std::size_t {
      if (!readers[i]) readers[i].emplace(l.path);
      const std::size_t n = readers[i]->read(into);
      if (n == 0) {
        l.size = readers[i]->size();
        l.crc = readers[i]->crc();
        readers[i].reset();
      }
      return n;
    };
    const auto write = [&spill, &l](std::span<const std::uint8_t> bytes) {
      if (l.length == 0) l.offset = spill.size();
      spill.append(bytes);
      l.length += bytes.size();
    };
    streams.push_back({read, write, ec ? 0 : expected});
  }
  lh5_encode_streams(streams);
}

// The framed bytes of a stream's range, handed to `out` a piece at a time.
void frame_stream(Spill& spill, const StreamBytes& s,
                  const std::function<void(std::span<const std::uint8_t>)>& out) {
  constexpr std::uint64_t kBlocks = kChunk / kFrameData * kFrameData;  // whole blocks
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t at = s.begin; at < s.end; at += kBlocks) {
    const std::uint64_t end = std::min(s.end, at + kBlocks);
    chunk.assign(end - at, 0);  // past the spilled bytes: the zero byte
    const std::uint64_t spilled = std::min(end, s.length);
    if (at < spilled) spill.read(s.offset + at, std::span(chunk).first(spilled - at));
    out(frame_blocks(chunk));
  }
}

// A compressed member of stream bytes [begin, end): its header, with the
// CRC of its framed bytes, and where those come from.
Piece compressed_piece(Spill& spill, const Loaded& l, std::uint64_t begin, std::uint64_t end,
                       std::uint16_t fragment, bool last) {
  const StreamBytes bytes{l.offset, l.length, begin, end};
  std::uint16_t stored_crc = transfer::kCrcInit;
  frame_stream(spill, bytes, [&](std::span<const std::uint8_t> b) {
    stored_crc = transfer::updcrc(stored_crc, b);
  });
  const auto h = transfer::encode_header(compressed_header(
      l.name, l.datetime, l.size, l.crc, static_cast<std::uint32_t>(framed_size(end - begin)),
      stored_crc, fragment, last));
  return {{h.begin(), h.end()}, bytes};
}

Piece stored_piece(const Loaded& l) {
  const auto h = transfer::encode_header(stored_header(l.name, l.datetime, l.size, l.crc));
  return {{h.begin(), h.end()}, SourceBytes{l.path, l.size, l.crc}};
}

void add_piece(DiskFile& f, Piece p) {
  f.size += p.header.size();
  if (const auto* s = std::get_if<SourceBytes>(&p.bytes)) {
    f.size += s->size;
  } else {
    const auto& b = std::get<StreamBytes>(p.bytes);
    f.size += framed_size(b.end - b.begin);
  }
  f.pieces.push_back(std::move(p));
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

class Planner {
 public:
  Planner(const Manifest& m, std::shared_ptr<Spill> spill)
      : m_(m), f_(m.format), spill_(std::move(spill)) {}

  DiskSet run(const Progress& progress) {
    check_names();
    DiskSet set{m_.name, m_.version, f_, {}, made_date(), {}, spill_};
    std::deque<Item> pending;
    for (std::size_t i = 0; i < m_.disks.size() || !pending.empty() || carry_; ++i) {
      std::deque<Item> items = std::move(pending);
      pending.clear();
      std::string label = "Disk " + std::to_string(i + 1);
      if (i < m_.disks.size()) {
        label = m_.disks[i].label;
        for (Item& it : load_disk(m_.disks[i], progress)) items.push_back(std::move(it));
      }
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

  std::vector<Item> load_disk(const DiskSpec& d, const Progress& progress) const {
    std::vector<Item> out;
    for (const Source& s : d.files) out.push_back({Item::kPlain, s.name, load(s, false), {}});
    for (const LibrarySpec& l : d.libraries) {
      Item lib{Item::kLibrary, l.name, {}, {}};
      for (const Source& s : l.members) lib.members.push_back(load(s, true));
      for (const Source& s : l.stored) lib.members.push_back(load(s, false));
      out.push_back(std::move(lib));
    }
    for (const Source& s : d.compressed)
      out.push_back({Item::kStandalone, s.name, load(s, true), {}});
    // Once `out` is whole, so that the files stay where they are: each
    // library's compressed members (its first ones), then standalone files.
    std::vector<Loaded*> to_compress;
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
    compress_loaded(to_compress, *spill_, progress);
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

  Fill place_file(Item& it, Disk& disk) {
    if (!entry_free()) return Fill::kStopKeep;
    if (it.kind == Item::kPlain) {
      if (round_up(it.file.size, f_.cluster) > room_) return Fill::kStopKeep;
      take(0, it.file.size);
      ++entries_;
      DiskFile f{it.name, {}, 0, it.file.mtime, false, {}};
      add_piece(f, {{}, SourceBytes{it.file.path, it.file.size, it.file.crc}});
      f.entries.push_back({it.name, it.file.size, it.file.crc, false, false});
      disk.files.push_back(std::move(f));
      used_here_.insert(it.name);
      return Fill::kDone;
    }
    // A standalone compressed file: whole, or its first fragment.
    const Loaded& c = it.file;
    DiskFile f{it.name, {}, 0, 0, false, {}};
    const std::uint64_t whole = kHeader + framed_size(c.stream_size());
    if (round_up(whole, f_.cluster) <= room_) {
      add_piece(f, compressed_piece(*spill_, c, 0, c.stream_size(), 0, true));
    } else {
      const std::uint64_t fits = growth(0) >= kHeader ? data_that_fits(growth(0) - kHeader) : 0;
      if (fits < kMinFragment) return Fill::kStopKeep;
      add_piece(f, compressed_piece(*spill_, c, 0, fits, 1, false));
      carry_ = Carry{it.file, fits, 2};
    }
    take(0, f.size);
    ++entries_;
    f.entries.push_back({it.name, c.size, c.crc, true, false});
    disk.files.push_back(std::move(f));
    used_here_.insert(it.name);
    return carry_ ? Fill::kStopDone : Fill::kDone;
  }

  // Places what fits of a library: the continuation of a split file first.
  Fill place_library(Item& it, Disk& disk) {
    DiskFile lib{it.name, {}, 0, 0, true, {}};
    if (!entry_free()) return Fill::kStopKeep;
    bool all = true;
    if (carry_) {
      const Loaded& c = carry_->file;
      const std::uint64_t rest = c.stream_size() - carry_->offset;
      const std::uint64_t can = growth(0) >= kHeader ? data_that_fits(growth(0) - kHeader) : 0;
      const std::uint64_t n = std::min(rest, can);
      if (n == 0) return Fill::kStopKeep;
      const bool last = n == rest;
      add_piece(lib, compressed_piece(*spill_, c, carry_->offset, carry_->offset + n,
                                      carry_->fragment, last));
      take(0, lib.size);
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
      const std::uint64_t before = lib.size;
      if (l.compressed) {
        const std::uint64_t whole = kHeader + framed_size(l.stream_size());
        if (whole <= growth(before)) {
          add_piece(lib, compressed_piece(*spill_, l, 0, l.stream_size(), 0, true));
          lib.entries.push_back({l.name, l.size, l.crc, false, false});
        } else {
          const std::uint64_t fits =
              growth(before) >= kHeader ? data_that_fits(growth(before) - kHeader) : 0;
          if (fits < kMinFragment) {
            all = false;
            break;
          }
          add_piece(lib, compressed_piece(*spill_, l, 0, fits, 1, false));
          lib.entries.push_back({l.name, l.size, l.crc, false, false});
          carry_ = Carry{l, fits, 2};
          all = false;
        }
      } else {
        if (kHeader + l.size > growth(before)) {
          all = false;
          break;
        }
        add_piece(lib, stored_piece(l));
        lib.entries.push_back({l.name, l.size, l.crc, false, false});
      }
      take(before, lib.size);
      it.members.pop_front();
    }
    if (!lib.pieces.empty()) {
      ++entries_;
      used_here_.insert(it.name);
      disk.files.push_back(std::move(lib));
    }
    if (all) return Fill::kDone;
    return it.members.empty() ? Fill::kStopDone : Fill::kStopKeep;
  }

  const Manifest& m_;
  DiskFormat f_;
  std::map<std::string, std::string> names_;  // every name of the set
  std::set<std::string> used_here_;           // names on the disk being filled
  std::optional<Carry> carry_;
  std::shared_ptr<Spill> spill_;
};

}  // namespace

DiskSet plan_disks(const Manifest& m, const fs::path& spill_dir, const Progress& progress) {
  return Planner(m, std::make_shared<Spill>(spill_dir)).run(progress);
}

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

namespace {

// A source's bytes as they were planned: the same size and CRC, or an error.
void copy_source(const SourceBytes& s, NewFile& out) {
  SourceReader in(s.path);
  std::vector<std::uint8_t> chunk(kChunk);
  for (std::size_t n; (n = in.read(chunk)) != 0;) out.write(std::span(chunk).first(n));
  if (in.size() != s.size || in.crc() != s.crc)
    throw PackError(s.path.string() + " changed while the disk set was made");
}

void write_disk_file(const DiskSet& set, const DiskFile& f, const fs::path& dir) {
  NewFile out(dir / f.name);
  for (const Piece& p : f.pieces) {
    out.write(p.header);
    if (const auto* s = std::get_if<SourceBytes>(&p.bytes)) {
      copy_source(*s, out);
    } else {
      frame_stream(*set.spill, std::get<StreamBytes>(p.bytes),
                   [&](std::span<const std::uint8_t> b) { out.write(b); });
    }
  }
  out.commit(f.mtime ? f.mtime : set.made);
}

}  // namespace

void write_disk_set(const DiskSet& set, const fs::path& outdir) {
  check_outdir(outdir);
  // Folders of an earlier run go (checked above: real disk folders).
  std::error_code ec;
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
    for (const DiskFile& f : d.files) write_disk_file(set, f, dir);
  }
}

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
      // The first disk's INSTALL.DAT is the script these blocks go into,
      // not a file it installs: listed with its size and CRC, it would
      // disagree with itself as soon as the blocks are pasted in.
      if (!f.library && &d == &set.disks.front() && f.name == "INSTALL.DAT") continue;
      if (!f.library) {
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
