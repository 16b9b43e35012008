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

#include "dictionary/dictionary.h"

namespace {

// Names a width of the scanner's inner loops as E2V_EXPECT_KERNEL spells it; returns the name.
std::string kernelName(int width) {
  switch (width) {
    case scanPortable: return "portable";
    case scanSse2: return "sse2";
    case scanAvx2: return "avx2";
    case scanAvx512: return "avx512";
  }
  return "unknown width " + std::to_string(width);
}

TEST(ScanKernel, IsTheWidestThisProcessorRuns) {
  // Asking for the widest of all gives the widest the processor and the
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

TEST(ScanKernel, AskingForOneTooWideGivesTheWidestBelowIt) {
  const int widest = useScanKernel(scanAvx512);
  for (int width : {scanPortable, scanSse2, scanAvx2, scanAvx512}) {
    int expected = std::min(width, widest);
    EXPECT_EQ(kernelName(useScanKernel(width)), kernelName(expected)) << "asked for " << kernelName(width);
  }
  useScanKernel(scanAvx512);
}

}  // namespace
