#include "pack/reader.h"

#include <fstream>
#include <iterator>

#include "install/transfer/calc_crc.h"
#include "pack/unframe.h"

namespace pack {

std::vector<LoadedFile> load_libraries(const std::vector<std::filesystem::path>& paths) {
  std::vector<LoadedFile> files;
  files.reserve(paths.size());  // entries point into the bytes
  for (const auto& p : paths) {
    LoadedFile f;
    f.path = p;
    std::ifstream in(p, std::ios::binary);
    if (!in) {
      f.error = "cannot read the file";
    } else {
      f.bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    files.push_back(std::move(f));
    LoadedFile& back = files.back();
    if (back.error.empty()) back.entries = read_library(back.bytes, &back.error);
  }
  return files;
}

std::vector<Joined> join_members(const std::vector<LoadedFile>& files) {
  std::vector<Joined> out;
  Joined* open = nullptr;  // a split file waiting for its next fragment
  for (const LoadedFile& f : files) {
    for (const Entry& e : f.entries) {
      if (e.status != transfer::HeaderStatus::kOk || e.stored.size() != e.header.stored_size) continue;
      const transfer::SubFileHeader& h = e.header;
      const bool last = h.flags & transfer::kLastFragment;
      if (h.fragment == 0 || h.fragment == 1) {
        if (open) open->problem = "the fragments after " + std::to_string(open->parts.size()) + " are missing";
        out.push_back({{&e}, {}});
        open = (h.fragment == 1 && !last) ? &out.back() : nullptr;
        continue;
      }
      if (!open || open->parts.back()->header.fragment + 1 != h.fragment ||
          open->parts.front()->header.name != h.name) {
        if (open) open->problem = "the fragments after " + std::to_string(open->parts.size()) + " are missing";
        out.push_back({{&e}, "fragment " + std::to_string(h.fragment) + " without the ones before it"});
        open = nullptr;
        continue;
      }
      open->parts.push_back(&e);
      if (last) open = nullptr;
    }
  }
  if (open) open->problem = "the fragments after " + std::to_string(open->parts.size()) + " are missing";
  return out;
}

std::string unpack_joined(const Joined& j, std::vector<std::uint8_t>* out) {
  if (!j.problem.empty()) return j.problem;
  const transfer::SubFileHeader& h = j.parts.front()->header;
  out->clear();
  for (const Entry* e : j.parts) {
    if (!e->stored_crc_ok) return "stored data CRC error";
  }
  const unsigned method = h.method & 0xFF;
  if (method == transfer::kStored || method == transfer::kStored9) {
    if (j.parts.size() != 1) return "a stored member cannot be split";
    out->assign(j.parts.front()->stored.begin(), j.parts.front()->stored.end());
  } else if (method == transfer::kCompressed) {
    std::vector<std::span<const std::uint8_t>> fragments;
    for (const Entry* e : j.parts) {
      if ((e->header.method & 0xFF) != transfer::kCompressed) return "Unknown compression technique";
      fragments.push_back(e->stored);
    }
    const std::string error = press_fragments(fragments, h.size, [&](std::span<const std::uint8_t> d) {
      out->insert(out->end(), d.begin(), d.end());
    });
    if (!error.empty()) return error;
  } else {
    return "unknown method " + std::to_string(method);
  }
  if (out->size() != h.size) return "length differs";
  if (transfer::updcrc(transfer::kCrcInit, *out) != h.crc) return "data CRC error";
  return {};
}

}  // namespace pack
