/*
 * Pins down how the recorded heap behaves: a block is handed out zero-filled, looked up again when
 * it is checked or freed, and counted until it is released. exit_code runs a lambda and returns
 * the code the program would have ended with, so fatal paths can be tested beside calls that
 * return a status. Tests that set a heap limit call eheapfree first, so that they start from an
 * empty heap.
 */
#include "install/core/emem.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "install/core/core_testing.h"

namespace {

using core_testing::ScriptTest;

class EmemTest : public ScriptTest {};

TEST_F(EmemTest, BlocksAreZeroFilledRecordedAndFreed) {
  std::span<std::uint8_t> p;
  ASSERT_EQ(ememcalloc(p, 10, 3, "test"), 0);
  ASSERT_EQ(p.size(), 30u);
  for (auto b : p) EXPECT_EQ(b, 0);
  const std::size_t before = emem_blocks();
  ememcheck(p.data());
  EXPECT_EQ(ememfree(p), 0);
  EXPECT_EQ(p.data(), nullptr);
  EXPECT_EQ(emem_blocks(), before - 1);
}

TEST_F(EmemTest, SizeLimit) {
  std::span<std::uint8_t> p;
  EXPECT_EQ(exit_code([&] { ememcalloc(p, 1, 65535, "test"); }), 1);
  EXPECT_EQ(exit_code([&] { ememcalloc(p, 65535, 1, "test"); }), 1);
  EXPECT_EQ(exit_code([&] { ememcalloc(p, 3, 21845, "test"); }), 1);  // 65535 bytes
  // The limit applies to count times size: 65534 bytes is accepted and 65535 is refused, however
  // it is factored.
  EXPECT_EQ(ememcalloc(p, 1, 65534, "test"), 0);
  EXPECT_EQ(p.size(), 65534u);
}

TEST_F(EmemTest, FreeingNullExits255AndAgainAfterFree) {
  std::span<std::uint8_t> p;
  EXPECT_EQ(exit_code([&] { ememfree(p); }), 255);
  ememcalloc(p, 1, 8, "test");
  ememfree(p);
  // ememfree cleared p, so this is the null case again with code 255, not the unknown-block case
  // with code 1.
  EXPECT_EQ(exit_code([&] { ememfree(p); }), 255);
}

TEST_F(EmemTest, ForeignBlocksAreInternalErrors) {
  std::uint8_t local[4] = {};
  EXPECT_EQ(exit_code([&] { ememcheck(local); }), 1);
  EXPECT_EQ(exit_code([&] { ememcheck(nullptr); }), 1);
  std::span<std::uint8_t> foreign(local, 4);
  EXPECT_EQ(exit_code([&] { ememfree(foreign); }), 1);
}

TEST_F(EmemTest, OutOfMemoryIsSoftWithoutCallerAndFatalWithOne) {
  eheapfree();
  emem_set_heap_limit(1000);
  std::span<std::uint8_t> p;
  EXPECT_EQ(ememcalloc(p, 1, 2000, nullptr), 1);
  EXPECT_EQ(p.data(), nullptr);
  EXPECT_EQ(exit_code([&] { ememcalloc(p, 1, 2000, "get_str"); }), 1);
  EXPECT_EQ(ememcalloc(p, 1, 900, nullptr), 0);
  // The two refused requests took nothing, and the accepted one took just its own bytes: 1000 -
  // 900 = 100.
  EXPECT_EQ(emem_heap_left(), 100u);
}

TEST_F(EmemTest, PermanentCopies) {
  std::span<char> p;
  ememperm(p, "");
  // The copy includes the terminating zero, so even an empty string takes one byte.
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0], '\0');
  ememperm(p, "ABC");
  EXPECT_EQ(std::string(p.data()), "ABC");
}

TEST_F(EmemTest, LargestBlockHalvesDownToTheMinimum) {
  struct Case {
    std::uint32_t heap;
    int result;
    std::uint16_t size;
  };
  // The size is halved from 8192 until a block fits. With 1000 bytes even the minimum of 1024
  // fails, and size is left one halving lower, at 512.
  const Case cases[] = {
      {100000, 0, 8192}, {8000, 0, 4096}, {3000, 0, 2048}, {1500, 0, 1024}, {1000, 1, 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heap);
    eheapfree();
    emem_set_heap_limit(c.heap);
    std::span<std::uint8_t> p;
    std::uint16_t size = 0;
    EXPECT_EQ(ememcallocminmax(p, 1024, 8192, size, nullptr), c.result);
    EXPECT_EQ(size, c.size);
    if (c.result == 0) {
      EXPECT_EQ(p.size(), c.size);
    }
  }
  std::span<std::uint8_t> p;
  std::uint16_t size = 0;
  // The last case left the limit at 1000, so no size fits, and naming a caller turns the soft
  // result 1 into a fatal error.
  EXPECT_EQ(exit_code([&] { ememcallocminmax(p, 1024, 8192, size, "updcrc"); }), 1);
}

TEST_F(EmemTest, CollidingBlocksFreeInEitherOrder) {
  // Allocate until two blocks share a bucket, then free them both ways.
  for (int order = 0; order < 2; ++order) {
    std::map<std::size_t, std::span<std::uint8_t>> seen;
    std::span<std::uint8_t> a, b;
    for (int i = 0; i < 1000 && b.empty(); ++i) {
      std::span<std::uint8_t> p;
      ememcalloc(p, 1, 16, "test");
      // emplace keeps the first block of a bucket; when it refuses a later one, the two share that
      // bucket.
      auto [it, fresh] = seen.emplace(emem_bucket(p.data()), p);
      if (!fresh) {
        a = it->second;
        b = p;
      }
    }
    ASSERT_FALSE(b.empty());
    ASSERT_EQ(emem_bucket(a.data()), emem_bucket(b.data()));
    if (order == 0) {
      ememfree(a);
      // Removing one block must leave the other findable in the same bucket.
      ememcheck(b.data());
      ememfree(b);
    } else {
      ememfree(b);
      ememcheck(a.data());
      ememfree(a);
    }
  }
}

TEST_F(EmemTest, HeapFreeReleasesEverything) {
  std::span<std::uint8_t> p;
  // p is overwritten on each pass, so eheapfree can reach these blocks only through the heap's own
  // record.
  for (int i = 0; i < 50; ++i) ememcalloc(p, 1, 100, "test");
  Variable* v = nullptr;
  ememnew(v, "insert_var");
  v->name = "@X";
  EXPECT_GE(emem_blocks(), 51u);
  eheapfree();
  EXPECT_EQ(emem_blocks(), 0u);
}

}  // namespace
