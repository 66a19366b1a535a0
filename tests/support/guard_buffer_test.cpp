// The guard-page helper faults on the first byte past the buffer, and on any
// write to a buffer made read-only; the contract tests rely on both.
#include <gtest/gtest.h>

#include "guard_buffer.h"

using tofkern_test::GuardBuffer;

TEST(GuardBufferDeathTest, ByteAfterTheLastElementFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (size_t count : {1u, 7u, 8u, 2048u, 4097u}) {
    GuardBuffer<int16_t> buffer(count);
    buffer[count - 1] = 1;  // the last element is accessible
    volatile unsigned char* past = reinterpret_cast<volatile unsigned char*>(buffer.data() + count);
    EXPECT_DEATH(past[0] = 0, "") << "count " << count;
  }
}

TEST(GuardBufferDeathTest, ReadOnlyBufferFaultsOnWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GuardBuffer<float> buffer(100);
  buffer[5] = 2.0f;
  buffer.protect_read_only();
  EXPECT_EQ(buffer[5], 2.0f);
  EXPECT_DEATH(buffer[5] = 3.0f, "");
}

TEST(GuardBuffer, WholeBlocksStartAligned) {
  GuardBuffer<int16_t> shorts(8 * 77);
  GuardBuffer<float> floats(4 * 33);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(shorts.data()) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(floats.data()) % 16, 0u);
  EXPECT_EQ(tofkern_test::padded(0), 0u);
  EXPECT_EQ(tofkern_test::padded(1), 8u);
  EXPECT_EQ(tofkern_test::padded(9), 16u);
}
