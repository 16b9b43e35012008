#include "check/token_set.h"

#include <bit>
#include <cstring>
#include <functional>

#include "store/open_table.h"

namespace {

// Bytes of arena allocated at a time; a longer record gets a chunk of its own.
constexpr std::size_t chunkSize = 1 << 20;
// Bytes in front of a record's token: the line and kind, then the length.
constexpr std::size_t recordHead = 2 * sizeof(std::uint64_t);
// Set in a record's length word when the record is a long token's, which
// holds its file offset and second hash instead of its bytes.
constexpr std::uint64_t longRecord = std::uint64_t{1} << 63;

// Returns one of a record's two header words, index 0 or 1.
std::uint64_t readRecordWord(const unsigned char* record, int index) {
  std::uint64_t word;
  std::memcpy(&word, record + index * sizeof word, sizeof word);
  return word;
}

// Finds the slot of tok in a table with at least one free slot (the used
// one, or the free one where it belongs); returns its index.
std::size_t findSlot(const TokenSet& set, std::string_view tok, std::uint64_t hash) {
  return probeOpenTable(set.slots.size(), hash, [&](std::size_t at) {
    const TokenSet::Slot& slot = set.slots[at];
    return !slot.record || (slot.hash == hash && readRecordWord(slot.record, 1) == tok.size() &&
                            std::memcmp(slot.record + recordHead, tok.data(), tok.size()) == 0);
  });
}

// Finds the slot of the long token key as findSlot does, asking same about
// each record of equal length and hashes; returns its index.
std::size_t findLongSlot(const TokenSet& set, const LongTokenKey& key, const SameLongToken& same) {
  return probeOpenTable(set.slots.size(), key.hash, [&](std::size_t at) {
    const TokenSet::Slot& slot = set.slots[at];
    return !slot.record || (slot.hash == key.hash && readRecordWord(slot.record, 1) == (key.length | longRecord) &&
                            readRecordWord(slot.record, 3) == key.check && same(readRecordWord(slot.record, 2)));
  });
}

// Doubles the table (or makes its first 1024 slots) and places every record
// again.
void growTable(TokenSet& set) {
  auto isFree = [&](std::size_t at) { return !set.slots[at].record; };
  growOpenTable(set.slots, 1024, [](const TokenSet::Slot& slot) { return slot.record != nullptr; },
                [&](const TokenSet::Slot& slot) { return probeOpenTable(set.slots.size(), slot.hash, isFree); });
}

// Takes room for a record of need bytes from the arena; returns its start.
unsigned char* takeRecordRoom(TokenSet& set, std::size_t need) {
  if (need > chunkSize / 4) {
    // The shared chunk's free room stays where it was.
    set.chunks.push_back(std::make_unique<unsigned char[]>(need));
    return set.chunks.back().get();
  }
  if (need > set.chunkLeft) {
    set.chunks.push_back(std::make_unique<unsigned char[]>(chunkSize));
    set.chunkNext = set.chunks.back().get();
    set.chunkLeft = chunkSize;
  }
  unsigned char* room = set.chunkNext;
  set.chunkNext += need;
  set.chunkLeft -= need;
  return room;
}

// Returns a record's mark.
TokenMark readMark(const unsigned char* record) {
  std::uint64_t word = readRecordWord(record, 0);
  return {word / tokenKindLimit, static_cast<unsigned>(word % tokenKindLimit)};
}

// Adds one word of a long token's bytes to both its hashes.
void mixWord(LongTokenKey& key, std::uint64_t word) {
  key.hash = std::rotl((key.hash ^ word) * 0x100000001b3u, 29);
  key.check = std::rotl((key.check + word) * 0xff51afd7ed558ccdu, 31) ^ word;
}

// Returns the word whose bytes, lowest first, are those of word as they
// stand in memory.
std::uint64_t littleEndianWord(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
  return word;
}

// Adds one byte to a long token's tail, mixing the tail in when it is a
// whole word.
void addTailByte(LongTokenKey& key, unsigned char byte) {
  key.tail |= std::uint64_t{byte} << (8 * key.tailBytes);
  if (++key.tailBytes < 8) return;
  mixWord(key, key.tail);
  key.tail = 0;
  key.tailBytes = 0;
}

}  // namespace

bool noteToken(TokenSet& set, std::string_view tok, TokenMark mark, TokenMark& earlier) {
  if ((set.used + 1) * 4 > set.slots.size() * 3) growTable(set);
  std::uint64_t hash = std::hash<std::string_view>{}(tok);
  std::size_t at = findSlot(set, tok, hash);
  if (const unsigned char* record = set.slots[at].record) {
    earlier = readMark(record);
    return true;
  }
  unsigned char* record = takeRecordRoom(set, recordHead + tok.size());
  std::uint64_t head[2] = {mark.line * tokenKindLimit + mark.kind % tokenKindLimit, tok.size()};
  std::memcpy(record, head, sizeof head);
  if (!tok.empty()) std::memcpy(record + recordHead, tok.data(), tok.size());
  set.slots[at] = {hash, record};
  ++set.used;
  return false;
}

void hashTokenPiece(LongTokenKey& key, const unsigned char* bytes, std::size_t count) {
  std::size_t i = 0;
  // A word at a time once the tail is empty; the tail takes the bytes of a
  // word that a piece's edge cuts.
  while (i < count && key.tailBytes != 0) {
    addTailByte(key, bytes[i++]);
  }
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    mixWord(key, littleEndianWord(word));
  }
  while (i < count) addTailByte(key, bytes[i++]);
}

void finishTokenHash(LongTokenKey& key) {
  // The tail's length in its top byte, so that zero bytes at the end count.
  mixWord(key, key.tail | std::uint64_t{key.tailBytes} << 56);
  key.tail = 0;
  key.tailBytes = 0;
  key.hash = mixBits(key.hash);
  key.check = mixBits(key.check ^ 0x5851f42d4c957f2du);
}

bool noteLongToken(TokenSet& set, const LongTokenKey& key, TokenMark mark, const SameLongToken& same,
                   TokenMark& earlier) {
  if ((set.used + 1) * 4 > set.slots.size() * 3) growTable(set);
  std::size_t at = findLongSlot(set, key, same);
  if (const unsigned char* record = set.slots[at].record) {
    earlier = readMark(record);
    return true;
  }
  unsigned char* record = takeRecordRoom(set, recordHead + 2 * sizeof(std::uint64_t));
  std::uint64_t words[4] = {mark.line * tokenKindLimit + mark.kind % tokenKindLimit, key.length | longRecord,
                            key.offset, key.check};
  std::memcpy(record, words, sizeof words);
  set.slots[at] = {key.hash, record};
  ++set.used;
  return false;
}

bool findLongToken(const TokenSet& set, const LongTokenKey& key, const SameLongToken& same, TokenMark& found) {
  if (set.slots.empty()) return false;
  const unsigned char* record = set.slots[findLongSlot(set, key, same)].record;
  if (!record) return false;
  found = readMark(record);
  return true;
}

bool findToken(const TokenSet& set, std::string_view tok, TokenMark& found) {
  if (set.slots.empty()) return false;
  const unsigned char* record =
      set.slots[findSlot(set, tok, std::hash<std::string_view>{}(tok))].record;
  if (!record) return false;
  found = readMark(record);
  return true;
}
