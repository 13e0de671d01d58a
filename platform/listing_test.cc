/*
 * Checks folder listings against real host folders, both while a folder is read afresh on each
 * call and once it is kept and watched. Expected lists are built in the listings' own order, so
 * one comparison covers names, case and order.
 */
#include "platform/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/dos.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

dos::Names names(std::initializer_list<const char*> hosts) {
  dos::Names out;
  for (const char* h : hosts) out.emplace_back(dos::upper(h), h);
  // Pairs sort by upper-case name first and host name second, so A.TXT comes before a.txt, and
  // b.txt (as B.TXT) before SUB.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Listings, OnlyDosNamesSortedWithTheirCaseVariants) {
  TempDir tmp;
  for (const char* f : {"b.txt", "A.TXT", "a.txt", "long name.txt", "TOOLONGNAME.TXT"}) tmp.file(f);
  tmp.dir("SUB");
  dos::Listings l;
  EXPECT_EQ(l.of(tmp.path()), names({"A.TXT", "a.txt", "b.txt", "SUB"}));
  EXPECT_EQ(dos::read_names(tmp.path()), l.of(tmp.path()));
}

// Whoever changes the folder, the listing follows at once, once it is kept
// (read often enough to be watched) as before.
TEST(Listings, FollowEveryChangeToTheFolder) {
  TempDir tmp;
  tmp.file("ONE.TXT");
  dos::Listings l;
  // With a limit of 8 this makes 9 calls: eight plain reads, then the one that sets the watch.
  for (unsigned i = 0; i <= dos::kReadsBeforeWatch; ++i)
    EXPECT_EQ(l.of(tmp.path()), names({"ONE.TXT"}));
  struct Step {
    std::function<void()> change;
    dos::Names after;
  };
  const Step steps[] = {
      {[&] { tmp.file("two.txt"); }, names({"ONE.TXT", "two.txt"})},
      {[&] { fs::rename(tmp / "ONE.TXT", tmp / "THREE.TXT"); }, names({"THREE.TXT", "two.txt"})},
      {[&] { fs::remove(tmp / "two.txt"); }, names({"THREE.TXT"})},
      {[&] { fs::create_symlink("/", tmp / "LINK"); }, names({"LINK", "THREE.TXT"})},
      {[&] { tmp.file("SUB/INNER.TXT"); }, names({"LINK", "SUB", "THREE.TXT"})},
  };
  for (const Step& s : steps) {
    s.change();
    EXPECT_EQ(l.of(tmp.path()), s.after);
  }
  // Reads are counted by path, so SUB needs nine calls of its own before it is kept.
  for (unsigned i = 0; i <= dos::kReadsBeforeWatch; ++i)
    EXPECT_EQ(l.of(tmp / "SUB"), names({"INNER.TXT"}));
  // Another folder put in the place of one listed.
  fs::rename(tmp / "SUB", tmp / "OLD");
  tmp.file("NEW/X.TXT");
  fs::rename(tmp / "NEW", tmp / "SUB");
  // The listing kept for this path belonged to the folder now called OLD and must not answer here.
  EXPECT_EQ(l.of(tmp / "SUB"), names({"X.TXT"}));
  fs::remove_all(tmp / "SUB");
  // stat fails on the missing folder, which gives an empty list and not the names last kept.
  EXPECT_EQ(l.of(tmp / "SUB"), dos::Names{});
}

}  // namespace
