// Which inner loops the lookup picks by itself on the processor it runs on.
//
// The pick depends on the processor, so what to expect comes from outside:
// set E2V_EXPECT_KERNEL to portable, sse2, avx2 or avx512 (the processor
// matrix does so for every processor model it emulates).  Without it the
// pick is only reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scan/dictionary.h"
#include "scan/scan_kernel.h"

namespace {

// Names a scan kernel as E2V_EXPECT_KERNEL spells it: the library's own
// name, except that the 16-byte kernel is "neon" on aarch64, where it runs
// on ASIMD; returns the name.
std::string kernelName(int kernel) {
#if defined(__aarch64__)
  if (kernel == scanSse2) return "neon";
#endif
  return describeScanKernel(kernel);
}

TEST(ScanKernel, IsTheFastestThisProcessorRuns) {
  // Asking for the fastest of all gives the fastest the processor and the
  // operating system support, the same loops a fresh process starts with.
  const std::string picked = kernelName(useScanKernel(scanAvx512));
  RecordProperty("picked", picked);
  std::printf("scan kernel picked here: %s\n", picked.c_str());
  const char* expected = std::getenv("E2V_EXPECT_KERNEL");
  if (expected == nullptr || *expected == '\0') {
    GTEST_SKIP() << "E2V_EXPECT_KERNEL is not set; picked " << picked;
  }
  EXPECT_EQ(picked, expected);
}

TEST(ScanKernel, AskingForOneTooFastGivesTheFastestBelowIt) {
  const int fastest = useScanKernel(scanAvx512);
  for (int kernel : {scanPortable, scanSse2, scanAvx2, scanAvx512}) {
    int expected = std::min(kernel, fastest);
    EXPECT_EQ(useScanKernel(kernel), expected) << "asked for " << kernelName(kernel);
  }
  useScanKernel(scanAvx512);
}

}  // namespace
