// Our -lh5- streams against independent LHA tools, both ways.
#include <gtest/gtest.h>

#include "pack/frame.h"
#include "pack/lh5enc.h"
#include "pack/lzh.h"
#include "pack/testutil.h"
#include "pack/unframe.h"

namespace pack {
namespace {

using namespace pack::testing;

struct Case {
  const char* name;
  Bytes data;
  std::size_t part = kLh5Part;  // encoded in parts of this size
};

std::vector<Case> cases() {
  Bytes straddle = noise(8190, 3);
  straddle.insert(straddle.end(), straddle.begin(), straddle.begin() + 300);
  return {
      {"EMPTY.BIN", {}},
      {"ONE.BIN", {'A'}},
      {"W8191.TXT", text(8191, 1)},
      {"W8192.TXT", text(8192, 2)},
      {"W8193.TXT", text(8193, 3)},
      {"TEXT.TXT", text(400000, 4)},
      {"PROG.EXE", program_bytes(300000)},
      {"ZEROS.BIN", Bytes(1 << 20, 0)},
      {"NOISE.BIN", noise(100000, 5)},
      {"STRADDLE.BIN", straddle},
      {"ONESYM.BIN", Bytes(5000, 'x')},
      // Encoded in parts joined bit by bit, matches reaching across the cuts.
      {"PARTS.TXT", text(300000, 6), 65537},
      {"PARTZ.BIN", Bytes(100000, 0), 4099},
  };
}

// (1) Our streams, with nothing after the byte that holds the last bit, as
// -lh5- members of a level-0 archive: lhasa and 7-zip accept them and decode
// them to the same bytes.
TEST(Outside, LhasaAndSevenZipDecodeOurStreams) {
  struct Tool {
    const char* name;
    const char* test;     // its verdict is the exit code
    const char* extract;  // to standard output
  };
  std::vector<Tool> tools;
  for (const Tool& t : {Tool{"lhasa", "lhasa t", "lhasa pq"}, Tool{"7z", "7z t -bd", "7z x -so -bd"}}) {
    if (have_tool(t.name)) tools.push_back(t);
  }
  if (tools.empty()) GTEST_SKIP() << "neither lhasa nor 7z is installed";
  TempDir dir;
  for (const Case& c : cases()) {
    const Bytes stream = lh5_encode(c.data, c.part);
    const LzhEntry entry{c.name, c.data, stream};
    const auto archive = dir.path() / (std::string(c.name) + ".lzh");
    write_file(archive, write_lzh(std::span(&entry, 1), 0x21A46C20));
    for (const Tool& t : tools) {
      std::string out;
      EXPECT_EQ(run(std::string(t.test) + " " + quote(archive), &out), 0) << c.name << " " << t.name << "\n" << out;
      const auto to = dir.path() / t.name / c.name;
      std::filesystem::create_directories(to.parent_path());
      run(std::string(t.extract) + " " + quote(archive) + " > " + quote(to));
      EXPECT_TRUE(read_file(to) == c.data) << c.name << " " << t.name;
    }
  }
}

// (2) -lh5- streams that jlha wrote, given the one byte after the last that
// the installer's reader fetches ahead and framed in our blocks, decode
// through press to the same bytes.
TEST(Outside, PressDecodesJlhaStreams) {
  if (!have_tool("jlha")) GTEST_SKIP() << "jlha is not installed";
  TempDir dir;
  int decoded = 0;
  for (const Case& c : cases()) {
    const auto file = dir.path() / c.name;
    write_file(file, c.data);
    const auto archive = dir.path() / (std::string(c.name) + ".lzh");
    run("cd " + quote(dir.path()) + " && jlha c2q " + quote(archive) + " " + c.name);
    const Bytes bytes = read_file(archive);
    const auto members = read_lzh(bytes);
    ASSERT_TRUE(members && members->size() == 1) << c.name;
    const LzhMember& m = members->front();
    ASSERT_EQ(m.original_size, c.data.size()) << c.name;
    // jlha stores tiny and incompressible files as -lh0-: nothing to decode.
    if (m.method != "-lh5-") {
      EXPECT_TRUE(c.data.size() <= 10 || std::string(c.name) == "NOISE.BIN") << c.name << " " << m.method;
      continue;
    }
    Bytes stream(m.data.begin(), m.data.end());
    stream.push_back(0);
    std::string error;
    const Bytes out = press_member(frame_blocks(stream), m.original_size, &error);
    EXPECT_EQ(error, "") << c.name;
    EXPECT_TRUE(out == c.data) << c.name;
    ++decoded;
  }
  EXPECT_GE(decoded, 8);
}

}  // namespace
}  // namespace pack
