// Runs Debian's mtools (mdir, mcopy, mattrib, mformat ...) and fsck.fat as child
// processes: an argument vector, never a shell; standard input is empty,
// standard output and error are captured. Nothing about images themselves
// (image.h does that).
#pragma once

#include <string>
#include <vector>

namespace mtools {

struct Output {
  int status = -1;  // exit status; -1 when the program could not be run
  std::string out, err;
  bool ok() const { return status == 0; }
  // The first line of what the tool said on standard error, for messages.
  std::string reason() const;
};

// Runs `argv[0]` (found along PATH, or in /usr/sbin or /sbin) with `argv`.
// The child gets the C.UTF-8 locale, so that its listings have one form and
// names with national characters come through as UTF-8, code page 437 for
// short names, and no mtools configuration of the user's beyond the
// system one.
// `extra_env` ("NAME=value") is added to the child's environment.
Output run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});

}  // namespace mtools
