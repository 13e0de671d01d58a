// CRC-16 speed; decoding speed of press against lhasa and 7-zip on the same
// -lh5- streams, and our encoder against jlha, on the corpus of corpus.h.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "bench/goals.h"
#include "install/transfer/calc_crc.h"
#include "pack/frame.h"
#include "pack/lh5enc.h"
#include "pack/lzh.h"
#include "pack/testutil.h"
#include "pack/unframe.h"

namespace {

namespace fs = std::filesystem;
using bench::Corpus;
using pack::testing::Bytes;
using pack::testing::quote;
using pack::testing::read_file;
using pack::testing::run;

// Calls `f` `repeat` times and returns the shortest time, the one least disturbed by other work.
// `f` must therefore stand being run again.
double seconds_of(const std::function<void()>& f, int repeat) {
  double best = 1e9;
  for (int i = 0; i < repeat; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

double mb(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Compares encoders first, then decoders, on one corpus. The streams made by the encoding rounds
// are the input of the decoding rounds, both in the archive for the other tools and framed for
// press.
void bench_corpus(const Corpus& c, const fs::path& tmp) {
  const fs::path dir = tmp / c.name;
  fs::create_directories(dir);

  // Our encoder as diskpack runs it, the files shared out among the cores;
  // one file at a time, which must give the same streams; and jlha on the
  // same files. They take turns, three rounds, and each keeps its best.
  std::vector<std::string> names;
  // Five padded digits make the shell's expansion of F* follow the order of the indexes. The files
  // are written to disk for jlha; our encoder reads them from memory.
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    char n[32];
    std::snprintf(n, sizeof n, "F%05zu", i);
    names.push_back(n);
    pack::testing::write_file(dir / "in" / n, c.files[i]);
  }
  const fs::path jlha_archive = dir / "jlha.lzh";
  // Views of the corpus, not copies; `c` has to stay unchanged while they are in use.
  const std::vector<std::span<const std::uint8_t>> inputs(c.files.begin(), c.files.end());
  std::vector<Bytes> streams;
  bool same = true;
  double enc_s = 1e9, one_s = 1e9, jlha_s = 1e9;
  for (int round = 0; round < 3; ++round) {
    // Must be first in the round, because the next step compares its own results with `streams`.
    enc_s = std::min(enc_s, seconds_of([&] { streams = pack::lh5_encode_all(inputs); }, 1));
    one_s = std::min(one_s, seconds_of(
                                [&] {
                                  // The comparison is part of the time. After a first mismatch the
                                  // && skips the encoder for the remaining files, so one_s is a
                                  // real time only while `same` holds.
                                  for (std::size_t i = 0; i < c.files.size(); ++i)
                                    same = same && pack::lh5_encode(c.files[i]) == streams[i];
                                },
                                1));
    jlha_s = std::min(jlha_s, seconds_of(
                                  [&] {
                                    fs::remove(jlha_archive);
                                    run("cd " + quote(dir / "in") + " && jlha c2q " +
                                        quote(jlha_archive) + " F* > /dev/null");
                                  },
                                  1));
  }
  std::size_t ours = 0;
  for (const Bytes& s : streams) ours += s.size();
  std::size_t jlha = 0;
  const Bytes jlha_bytes = read_file(jlha_archive);
  // If the archive cannot be read, `jlha` stays 0 and the size ratio becomes infinite, which is
  // above its limit.
  if (const auto members = pack::read_lzh(jlha_bytes)) {
    for (const auto& m : *members) jlha += m.data.size();
  }

  // Decoding the same streams: ours in an archive for lhasa and 7-zip, and
  // framed in our blocks for press.
  std::vector<pack::LzhEntry> entries;
  for (std::size_t i = 0; i < c.files.size(); ++i)
    entries.push_back({names[i], c.files[i], streams[i]});
  const fs::path ours_archive = dir / "ours.lzh";
  pack::testing::write_file(ours_archive, pack::write_lzh(entries, 0x21A46C20));
  std::vector<Bytes> framed(c.files.size());
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    // Works on a copy, so the zero byte appended for press does not get into `streams`.
    Bytes s = streams[i];
    s.push_back(0);
    framed[i] = pack::frame_blocks(s);
  }
  // The three decoders take turns, five rounds, so that a busy machine
  // slows them alike; each keeps its best round.
  bool press_ok = true;
  // Exit codes are combined with |=, so one failed round stays visible after later good ones.
  int lhasa_rc = 0, seven_rc = 0;
  double press_s = 1e9, lhasa_s = 1e9, seven_s = 1e9;
  for (int round = 0; round < 5; ++round) {
    press_s = std::min(
        press_s,
        seconds_of(
            [&] {
              // press runs inside this process and hands its output on piece by piece, where a
              // running CRC is taken; an empty string returned means success. The CRC of the
              // original is also worked out here, so press's time includes two CRC passes over the
              // data.
              for (std::size_t i = 0; i < c.files.size(); ++i) {
                std::uint16_t crc = transfer::kCrcInit;
                const std::span<const std::uint8_t> one[] = {framed[i]};
                const std::string e = pack::press_fragments(
                    one, static_cast<std::uint32_t>(c.files[i].size()),
                    [&](std::span<const std::uint8_t> d) { crc = transfer::updcrc(crc, d); });
                press_ok = press_ok && e.empty() &&
                           crc == transfer::updcrc(transfer::kCrcInit, c.files[i]);
              }
            },
            1));
    // `t` decodes and checks the members without writing them. The time is that of a whole process
    // started through a shell.
    lhasa_s = std::min(
        lhasa_s,
        seconds_of([&] { lhasa_rc |= run("lhasa t " + quote(ours_archive) + " > /dev/null"); }, 1));
    seven_s = std::min(
        seven_s,
        seconds_of([&] { seven_rc |= run("7z t -bd " + quote(ours_archive) + " > /dev/null"); },
                   1));
  }

  const double total = mb(c.bytes);
  std::printf("\n%s: %zu files, %.1f MB\n", c.name.c_str(), c.files.size(), total);
  // Both sides decode the same bytes, so the ratio of speeds is the inverse ratio of times: 3 s
  // for 7-zip and 1 s for press print as 3.00.
  std::printf(
      "  decode (MB/s of output)  press %7.1f   lhasa %7.1f   7-zip %7.1f   press/7-zip %.2f   "
      "press/lhasa %.2f%s\n",
      total / press_s, total / lhasa_s, total / seven_s, seven_s / press_s, lhasa_s / press_s,
      press_ok && lhasa_rc == 0 && seven_rc == 0 ? "" : "   (A DECODER FAILED)");
  std::printf(
      "  encode  ours %6.2f%% at %6.1f MB/s (one file at a time %5.1f)   jlha %6.2f%% at %6.1f "
      "MB/s   size ours/jlha %.4f   speed ours/jlha %.2f (one at a time %.2f)%s\n",
      100.0 * static_cast<double>(ours) / static_cast<double>(c.bytes), total / enc_s,
      total / one_s, 100.0 * static_cast<double>(jlha) / static_cast<double>(c.bytes),
      total / jlha_s, static_cast<double>(ours) / static_cast<double>(jlha), jlha_s / enc_s,
      jlha_s / one_s, same ? "" : "   (THE STREAMS DIFFER)");
  const bool decoded = press_ok && lhasa_rc == 0 && seven_rc == 0;
  // This goal is a minimum, so a failed decoder is entered as 0, which cannot reach 2.0.
  bench::add_goal({c.name + ": decoding speed, press / 7-zip" + (decoded ? "" : " (A DECODER FAILED)"),
                   decoded ? seven_s / press_s : 0, "x", false, 2.0});
  bench::add_goal({c.name + ": encoded size, ours / jlha" + (same ? "" : " (STREAMS DIFFER)"),
                   static_cast<double>(ours) / static_cast<double>(jlha), "x", true, 0.98});
  bench::add_goal({c.name + ": encoding speed, ours / jlha", jlha_s / enc_s, "x", false, 2.0});
}

// CRC-16 over a large buffer: the sliced update against the byte-at-a-time
// table loop, which must give the same CRC.
void bench_crc() {
  Bytes buf(16u << 20);
  std::uint32_t x = 12345;
  // A linear congruential generator with a fixed start, so the buffer is the same in each run.
  // Bits 23 to 30 are used because the low bits of such a generator repeat after short periods.
  for (auto& b : buf) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 23);
  const auto& table = transfer::crc_table();
  const auto bytewise = [&] {
    unsigned c = transfer::kCrcInit;
    // The top byte of the CRC, combined with the data byte, picks the table entry, and the rest
    // moves up by eight bits. The mask keeps the value to 16 bits, as `c` is wider.
    for (const std::uint8_t b : buf) c = ((c << 8) ^ table[((c >> 8) ^ b) & 0xFF]) & 0xFFFF;
    return static_cast<std::uint16_t>(c);
  };
  // The results are kept outside the timed functions and compared afterwards, which also keeps the
  // compiler from dropping the work.
  std::uint16_t sliced_crc = 0;
  std::uint16_t bytewise_crc = 0;
  const double sliced_s =
      seconds_of([&] { sliced_crc = transfer::updcrc(transfer::kCrcInit, buf); }, 20);
  // Five repeats against twenty for the sliced version; since the best single pass is kept, the
  // counts do not enter the ratio.
  const double bytewise_s = seconds_of([&] { bytewise_crc = bytewise(); }, 5);
  const double gb = static_cast<double>(buf.size()) / 1e9;
  std::printf(
      "\ncrc-16 over 16 MB: %.2f GB/s   byte at a time %.2f GB/s   sliced/bytewise %.2f%s\n",
      gb / sliced_s, gb / bytewise_s, bytewise_s / sliced_s,
      sliced_crc == bytewise_crc ? "" : "   (THE CRCS DIFFER)");
  // The final `true` empties the goals file, so this has to be the first goal added; a later call
  // would wipe out the rows before it.
  bench::add_goal({std::string("CRC-16 speed, GB/s") + (sliced_crc == bytewise_crc ? "" : " (CRCS DIFFER)"),
                   sliced_crc == bytewise_crc ? gb / sliced_s : 0, "", false, 1.0},
                  true);
}

}  // namespace

int main() {
  // gzip is needed for the man pages of the text corpus, not for a comparison.
  for (const char* tool : {"lhasa", "7z", "jlha", "gzip"}) {
    if (!pack::testing::have_tool(tool)) {
      std::printf("bench_lh5: %s is not installed\n", tool);
      return 1;
    }
  }
  bench_crc();
  pack::testing::TempDir tmp;
  std::printf("bench_lh5: building the corpus from this machine's files...\n");
  std::fflush(stdout);
  const Corpus text = bench::text_corpus(tmp.path());
  const Corpus programs = bench::program_corpus();
  bench_corpus(text, tmp.path());
  bench_corpus(programs, tmp.path());
  // Goals that do not hold leave the exit code at 0; they are only recorded here.
  return 0;
}
