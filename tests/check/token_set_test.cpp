// The checker's set of item tokens: each token is kept once with the mark
// of its first addition, whatever its bytes or length, across the table's
// growth and the arena's chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/token_set.h"

namespace {

TEST(TokenSet, FirstMarkIsKeptAndReturnedForLaterAdditions) {
  TokenSet set;
  TokenMark earlier, found;
  EXPECT_FALSE(findToken(set, "house", found));  // an empty set holds nothing
  EXPECT_FALSE(noteToken(set, "house", {7, 1}, earlier));
  EXPECT_TRUE(noteToken(set, "house", {9, 0}, earlier));
  EXPECT_EQ(earlier.line, 7u);
  EXPECT_EQ(earlier.kind, 1u);
  ASSERT_TRUE(findToken(set, "house", found));
  EXPECT_EQ(found.line, 7u);
  EXPECT_EQ(found.kind, 1u);
  EXPECT_FALSE(findToken(set, "hous", found));
  EXPECT_FALSE(findToken(set, "houses", found));
}

// Tokens that differ only in length, a NUL byte or high bytes are distinct;
// the empty token is a token; every kind and a line beyond 32 bits survive.
TEST(TokenSet, TokensAreComparedByEveryByte) {
  const std::vector<std::string> tokens = {
      "", "a", "aa", std::string("a\0", 2), std::string("\0a", 2), "\xef\xbb\xbf#", "#", "A",
  };
  TokenSet set;
  TokenMark earlier;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    TokenMark mark{(std::uint64_t{1} << 40) + i, static_cast<unsigned>(i % tokenKindLimit)};
    EXPECT_FALSE(noteToken(set, tokens[i], mark, earlier)) << i;
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    TokenMark found;
    ASSERT_TRUE(findToken(set, tokens[i], found)) << i;
    EXPECT_EQ(found.line, (std::uint64_t{1} << 40) + i);
    EXPECT_EQ(found.kind, i % tokenKindLimit);
  }
}

// Many tokens make the table grow many times and fill several chunks; long
// tokens get chunks of their own between the short ones.
TEST(TokenSet, GrowthAndLongTokensLoseNothing) {
  TokenSet set;
  TokenMark earlier;
  const int count = 100000;
  auto tokenOf = [](int i) {
    return i % 1000 == 0 ? std::string(300 * 1024, static_cast<char>('a' + i / 1000 % 26)) +
                               std::to_string(i)
                         : "term" + std::to_string(i);
  };
  for (int i = 0; i < count; ++i)
    ASSERT_FALSE(noteToken(set, tokenOf(i), {static_cast<std::uint64_t>(i + 1), 0}, earlier)) << i;
  EXPECT_EQ(set.used, static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    TokenMark found;
    ASSERT_TRUE(findToken(set, tokenOf(i), found)) << i;
    ASSERT_EQ(found.line, static_cast<std::uint64_t>(i + 1)) << i;
    ASSERT_TRUE(noteToken(set, tokenOf(i), {0, 1}, earlier)) << i;
  }
  TokenMark found;
  EXPECT_FALSE(findToken(set, "term" + std::to_string(count), found));
}

// Long tokens are known by place and hashes: the caller's comparison
// decides between two that share length and both hashes, and is asked only
// then; a long token and a short one are never the same.
TEST(TokenSet, LongTokensMeetOnlyWhenTheCallerFindsThemSame) {
  TokenSet set;
  TokenMark earlier, found;
  LongTokenKey first;
  first.offset = 100;
  first.length = 1000;
  hashTokenPiece(first, reinterpret_cast<const unsigned char*>("abc"), 3);
  LongTokenKey other = first;  // one byte more hashed: never compared
  hashTokenPiece(other, reinterpret_cast<const unsigned char*>("d"), 1);
  finishTokenHash(first);
  finishTokenHash(other);
  std::vector<std::uint64_t> asked;
  auto answer = [&asked](bool same) {
    return [&asked, same](std::uint64_t earlierOffset) {
      asked.push_back(earlierOffset);
      return same;
    };
  };
  EXPECT_FALSE(noteLongToken(set, first, {3, 1}, answer(true), earlier));
  EXPECT_TRUE(asked.empty());

  LongTokenKey twin = first;  // the same length and hashes at another place
  twin.offset = 5000;
  EXPECT_FALSE(noteLongToken(set, twin, {8, 0}, answer(false), earlier));
  EXPECT_EQ(asked, std::vector<std::uint64_t>{100});
  asked.clear();
  ASSERT_TRUE(noteLongToken(set, twin, {9, 0}, answer(true), earlier));
  EXPECT_EQ(earlier.line, 3u);  // the first of the records the comparison accepts
  EXPECT_EQ(asked, std::vector<std::uint64_t>{100});

  asked.clear();
  EXPECT_FALSE(findLongToken(set, other, answer(true), found));
  LongTokenKey longer = first;
  longer.length = 1001;
  EXPECT_FALSE(findLongToken(set, longer, answer(true), found));
  EXPECT_TRUE(asked.empty());
  ASSERT_TRUE(findLongToken(set, first, answer(true), found));
  EXPECT_EQ(found.line, 3u);
  EXPECT_EQ(found.kind, 1u);
  EXPECT_FALSE(findToken(set, "abc", found));
}

// Hashing piece by piece gives the same key however the bytes are cut, and
// bytes in another order, or zero bytes more, give other hashes.
TEST(TokenSet, LongTokenHashesDoNotDependOnThePieces) {
  std::string bytes = "a long token's bytes, longer than a few words, a zero byte ";
  bytes += '\0';
  bytes += " and a high byte \xff";
  auto hashOf = [](const std::string& text, std::size_t cut, std::size_t cut2) {
    LongTokenKey key;
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    hashTokenPiece(key, at, cut);
    hashTokenPiece(key, at + cut, cut2 - cut);
    hashTokenPiece(key, at + cut2, text.size() - cut2);
    finishTokenHash(key);
    return key;
  };
  const LongTokenKey whole = hashOf(bytes, bytes.size(), bytes.size());
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    for (std::size_t cut2 = cut; cut2 <= bytes.size(); ++cut2) {
      const LongTokenKey cutKey = hashOf(bytes, cut, cut2);
      ASSERT_EQ(cutKey.hash, whole.hash) << cut << " " << cut2;
      ASSERT_EQ(cutKey.check, whole.check) << cut << " " << cut2;
    }
  }
  const std::vector<std::string> others = {"ba", "ab", "ab" + std::string(1, '\0'), "ab" + std::string(2, '\0'),
                                           std::string(8, 'a') + "b", std::string(8, 'a') + "c", std::string(9, 'a')};
  for (std::size_t i = 0; i < others.size(); ++i) {
    for (std::size_t j = i + 1; j < others.size(); ++j) {
      const LongTokenKey a = hashOf(others[i], 0, 0);
      const LongTokenKey b = hashOf(others[j], 0, 0);
      EXPECT_NE(a.hash, b.hash) << i << " " << j;
      EXPECT_NE(a.check, b.check) << i << " " << j;
    }
  }
}

}  // namespace
