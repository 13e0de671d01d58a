// Reads the input as a library file: every header, and the names checked
// before extraction. A header that reads well must write back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "install/transfer/libhdr.h"
#include "pack/library.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  std::string error;
  for (const pack::Entry& e : pack::read_library(in, &error)) {
    if (e.status != transfer::HeaderStatus::kOk) continue;
    transfer::is_plain_member_name(e.header.name);
    transfer::is_8_3_name(e.header.name);
    if (e.header.name.size() <= 12) {
      const auto again = transfer::encode_header(e.header);
      transfer::SubFileHeader h;
      if (transfer::decode_header(again, &h) != transfer::HeaderStatus::kOk ||
          h.name != e.header.name || h.size != e.header.size || h.crc != e.header.crc) {
        std::abort();
      }
    }
  }
  transfer::SubFileHeader h;
  transfer::decode_header(in.first(std::min<std::size_t>(size, 41)), &h);
  return 0;
}
