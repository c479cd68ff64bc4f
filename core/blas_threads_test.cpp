#include "core/blas_threads.h"

#include <gtest/gtest.h>

#include "core/matrix3.h"

namespace {

TEST(ScopedBlasThreads, SetsAndRestoresTheCount) {
  // Make sure the BLAS of the process is loaded before asking it.
  KVT::Matrix_3 u, vt;
  KVT::Vec3 s;
  ASSERT_TRUE(KVT::Matrix_3::identity().svd(u, s, vt));

  const int before = KVT::blasThreadCount();
  if (before == 0) GTEST_SKIP() << "The BLAS of this build does not expose a thread count";
  {
    KVT::ScopedBlasThreads single(1);
    EXPECT_EQ(KVT::blasThreadCount(), 1);
    {
      KVT::ScopedBlasThreads two(2);
      EXPECT_EQ(KVT::blasThreadCount(), 2);
    }
    EXPECT_EQ(KVT::blasThreadCount(), 1);
  }
  EXPECT_EQ(KVT::blasThreadCount(), before);
}

TEST(UseSingleThreadedBlas, KeepsOneThreadForGood) {
  KVT::Matrix_3 u, vt;
  KVT::Vec3 s;
  ASSERT_TRUE(KVT::Matrix_3::identity().svd(u, s, vt));
  if (KVT::blasThreadCount() == 0) GTEST_SKIP() << "The BLAS of this build does not say";
  KVT::ScopedBlasThreads two(2);
  KVT::useSingleThreadedBlas();
  EXPECT_EQ(KVT::blasThreadCount(), 1);
  KVT::useSingleThreadedBlas();  // once is enough: a later call changes nothing
  EXPECT_EQ(KVT::blasThreadCount(), 1);
}

}  // namespace
