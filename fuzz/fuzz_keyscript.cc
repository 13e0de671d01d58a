// Reads the input as a key script. A script that parses must write back as
// the same keys: every key step's text parses to the key it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/keyscript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto items = keyscript::parse(fuzz_support::text(data, size), error);
  if (!items) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (const keyscript::Item& item : *items) {
    if (item.kind != keyscript::Item::kKey) continue;
    const auto again = keyscript::parse(keyscript::key_text(item.key), error);
    if (!again || again->size() != 1 || (*again)[0].key != item.key) std::abort();
  }
  return 0;
}
