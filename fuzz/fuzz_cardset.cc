// Runs cardset on the input as its card settings file (C:\CARD.CFG), on a
// machine whose card state and port trace are files of the work folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cardset/cardset.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::fresh_folder();
  fuzz_support::put("CARD.CFG", fuzz_support::text(data, size));
  fuzz_support::boot({}, "");
  const int code = fuzz_support::run([] { cardset::cardset_main({"0", "C:\\CARD.CFG"}); });
  if (code != -1 && code != cardset::kDone && code != cardset::kUsage &&
      code != cardset::kNoReadBackPort) {
    std::abort();
  }
  return 0;
}
