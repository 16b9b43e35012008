// Which inner loops the lookup picks by itself on the processor it runs on.
//
// The pick depends on the processor, so what to expect comes from outside:
// set E2V_EXPECT_KERNEL to portable, sse2, avx2 or avx512 (the processor
// matrix does so for every processor model it emulates).  Without it the
// pick is only reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// The searches for the first and the last whitespace byte of a range, and
// for the first and the last byte that is not, on every kernel this
// processor runs: one byte sought at every place of a window, in ranges
// that begin and end at and around the edges of the chunks and of the runs
// of four chunks stepped over at once where no whitespace can be, among
// bytes that are all letters (every run of four is stepped over), bytes
// just above and below whitespace (none is), and bytes from 0x80 up.
TEST(ScanKernel, SearchesForWhitespaceFindTheByteSought) {
  const int fastest = useScanKernel(scanAvx512);
  // The searches may read a chunk before a range and some bytes past it.
  constexpr std::size_t margin = 512, size = 1280;
  std::vector<unsigned char> storage(margin + size + margin);
  unsigned char* const b = storage.data() + margin;
  const std::string spaces = " \t\n\v\f\r";
  const std::vector<std::string> backgrounds = {"kanemito", std::string("\x21\x1f\x0e\x08\x00#a", 7),
                                                "\x80\xc3\xa9\xff"};
  const std::size_t froms[] = {0, 1, 63, 64, 255, 257};
  const std::size_t tos[] = {size, size - 1, size - 64, size - 193};
  auto fill = [&](const std::string& pattern) {
    for (std::size_t i = 0; i < storage.size(); ++i) {
      storage[i] = static_cast<unsigned char>(pattern[i % pattern.size()]);
    }
  };
  for (int kernel = scanPortable; kernel <= fastest; ++kernel) {
    if (useScanKernel(kernel) != kernel) continue;
    SCOPED_TRACE(kernelName(kernel));
    for (const std::string& background : backgrounds) {
      fill(background);
      for (std::size_t from : froms)
        for (std::size_t to : tos) {
          ASSERT_EQ(findFirstByteOf(b, from, to, true), to) << "none in [" << from << ", " << to << ")";
          ASSERT_EQ(findLastByteOf(b, from, to, true), SIZE_MAX) << "none in [" << from << ", " << to << ")";
        }
      for (std::size_t at = 0; at < size; ++at) {
        const unsigned char kept = b[at];
        b[at] = static_cast<unsigned char>(spaces[at % spaces.size()]);
        for (std::size_t from : froms) {
          for (std::size_t to : tos) {
            const bool inside = from <= at && at < to;
            ASSERT_EQ(findFirstByteOf(b, from, to, true), inside ? at : to)
                << "whitespace at " << at << " in [" << from << ", " << to << ")";
            ASSERT_EQ(findLastByteOf(b, from, to, true), inside ? at : SIZE_MAX)
                << "whitespace at " << at << " in [" << from << ", " << to << ")";
          }
        }
        b[at] = kept;
      }
    }
    // The other way round: a run of whitespace with one byte that is not.
    fill(spaces);
    for (std::size_t at = 0; at < size; ++at) {
      const unsigned char kept = b[at];
      b[at] = at % 2 ? 'x' : 0x80;
      for (std::size_t from : froms) {
        for (std::size_t to : tos) {
          const bool inside = from <= at && at < to;
          ASSERT_EQ(findFirstByteOf(b, from, to, false), inside ? at : to) << "a byte at " << at;
          ASSERT_EQ(findLastByteOf(b, from, to, false), inside ? at : SIZE_MAX) << "a byte at " << at;
        }
      }
      b[at] = kept;
    }
  }
  useScanKernel(scanAvx512);
}

}  // namespace
