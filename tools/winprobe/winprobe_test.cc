/*
 * Checks winprobe_main's exit code and console text against chosen multiplex answers. Both tests
 * go through probe, which boots a fresh machine for each call, so no case depends on an earlier
 * one.
 */
#include "tools/winprobe/winprobe.h"

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/runtime.h"

namespace {

struct Probe {
  int code;
  std::string output;
};

// winprobe on a machine whose multiplex interrupt answers `al`.
Probe probe(std::uint8_t al, const std::vector<std::string>& args) {
  vm::Profile p;
  p.windows_al = al;
  vm::boot(p);
  std::string output;
  vm::machine().console_out = [&](std::string_view text) { output += text; };
  const int code = winprobe::winprobe_main(args);
  // Flush while the hook is still set, so buffered text lands in output; the hook holds a
  // reference to that local and must be cleared before returning.
  rt::out().flush();
  vm::machine().console_out = nullptr;
  return {code, output};
}

TEST(Winprobe, ExitCodeAndVerboseLineByAnswer) {
  struct Case {
    std::uint8_t al;
    int code;
    const char* line;
  };
  const Case cases[] = {
      {0x00, 0, "regs.h.al = 0\r\n"}, {0x80, 0, "regs.h.al = 80\r\n"},
      {0x01, 1, "regs.h.al = 1\r\n"}, {0x03, 1, "regs.h.al = 3\r\n"},
      {0x04, 1, "regs.h.al = 4\r\n"}, {0xFF, 1, "regs.h.al = ff\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.al));
    const Probe quiet = probe(c.al, {});
    EXPECT_EQ(quiet.code, c.code);
    EXPECT_EQ(quiet.output, "");
    const Probe verbose = probe(c.al, {"1"});
    EXPECT_EQ(verbose.code, c.code);
    EXPECT_EQ(verbose.output, c.line);
  }
}

TEST(Winprobe, OnlyAnArgumentThatReadsAsOneIsVerbose) {
  struct Case {
    const char* arg;
    bool verbose;
  };
  // Leading digits decide: "01" and "1x" both read as 1, while "11" reads as 11 and stays quiet.
  // The extra argument "more" is ignored.
  for (const Case c : {Case{"2", false}, Case{"abc", false}, Case{"0", false}, Case{"11", false},
                       Case{"01", true}, Case{"1x", true}, Case{"+1", true}}) {
    SCOPED_TRACE(c.arg);
    const Probe r = probe(0x03, {c.arg, "more"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.output, c.verbose ? "regs.h.al = 3\r\n" : "");
  }
}

}  // namespace
