#include "reader/read_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/command_line.h"
#include "cli/progress.h"
#include "lookup/token_walk.h"
#include "reader/json_writer.h"
#include "reader/string_table.h"
#include "reader/unit_set.h"
#include "reader/word_parse.h"
#include "scan/dictionary_format.h"
#include "scan/region_walk.h"
#include "scan/token_reader.h"

namespace {

bool inputClosed = false;  // standard input was closed at start: it has no text to give

// Exit statuses.
constexpr int exitAllParsed = 0;     // every word parsed
constexpr int exitSomeUnparsed = 1;  // at least one word did not
constexpr int exitError = toolFailed;  // the dictionary, a text, an option or standard output failed

// The most parses listed for one word; the others are counted.
constexpr std::size_t parseListLimit = 64;

// The command line as read.
struct Options {
  const char* dictionary = dictionaryFileName;
  bool all = false;                // list every parse, not only the first
  bool json = false;               // JSON Lines for scripts
  std::vector<const char*> texts;  // the text files; null stands for standard input
};

// A line of a text that holds words.
struct TextLine {
  std::uint64_t number;  // its number in the text, from 1
  std::size_t end;       // one past its last word among the text's words
};

// One text as read.
struct Text {
  const char* name;                  // its file, or null for standard input
  std::vector<std::uint32_t> words;  // in order, each as its index among textWords
  std::vector<TextLine> lines;       // the lines that hold them, in order
};

// The most words a text's lists make room for before its words are read.
constexpr std::size_t wordsRoomAtMost = std::size_t{1} << 20;
// The most bytes of distinct words made room for before a text is read: a
// long text may hold few distinct words, and room for all its bytes might
// not be there to take.
constexpr std::size_t bytesRoomAtMost = std::size_t{8} << 20;

PackedStrings textWords;                // every word of the texts, once
std::vector<std::uint8_t> standsAgain;  // each of textWords: 1 when it stands in more than one place

// Writes the usage text to stream.
void writeUsage(std::FILE* stream) {
  std::fputs(
      "Usage: english2velorin-read [-d FILE] [-a] [-j] [--] [FILE...]\n"
      "Reads Velorin text and splits every word into the units of an English2Velorin\n"
      "dictionary (by default \"units.dat\" in the working directory), in every way\n"
      "it can be split, fewest units first, and shows the English terms each unit\n"
      "stands for.  The text is read from each FILE, or from standard input when\n"
      "there is none and in the place of a FILE \"-\".\n"
      "\n"
      "For each line of the text its words, then one line per word:\n"
      "  WORD: UNIT+UNIT... = TERM+TERM...\n"
      "with the first parse and the first term of each unit, followed by\n"
      "\"(N parses, -a lists them)\" when there are more; or, for a word that no\n"
      "units make up, how much of it they do.\n"
      "\n"
      "Options:\n"
      "  -d, --dictionary=FILE  read the dictionary FILE\n"
      "  -a, --all              list every parse of every word (up to 64, then\n"
      "                         how many more there are)\n"
      "  -j, --json             one JSON object per word, for scripts:\n"
      "                         {\"line\": N, \"word\": ..., \"parses\": [[{\"unit\": ...,\n"
      "                         \"glosses\": [{\"term\": ..., \"category\": ...}]}]],\n"
      "                         \"more\": N}, and \"longest\": N for a word with no parse\n"
      "  -h, --help             print this help and exit\n"
      "      --version          print the version and exit\n"
      "  --                     end of options: every later argument is a FILE\n"
      "\n"
      "Exit status: 0 every word parsed, 1 some word did not, 2 an error (a\n"
      "dictionary or text that cannot be read, a bad option, or standard output\n"
      "that fails), reported on standard error.\n",
      stream);
}

// The reader's options, in the order readOption tells them by.
constexpr OptionDef readOptions[] = {
    {'d', "dictionary", "a file name"},
    {'a', "all", nullptr},
    {'j', "json", nullptr},
    {'h', "help", nullptr},
    {0, "version", nullptr},
};

// Reads the command line into options; returns -1 to go on, or the exit
// status when the program is done (help, version, or an error).
int readCommandLine(int argc, char** argv, Options& options) {
  OptionReader reader{argc, argv};
  const char* value;
  for (int got; (got = readOption(reader, readOptions, std::size(readOptions), value)) != optionsDone;) {
    switch (got) {
      case optionRefused:
        return exitError;
      case optionOperand:
        // "-" before the end of the options stands for standard input.
        options.texts.push_back(!reader.ended && std::strcmp(value, "-") == 0 ? nullptr : value);
        break;
      case 0:
        options.dictionary = value;
        break;
      case 1:
        options.all = true;
        break;
      case 2:
        options.json = true;
        break;
      case 3:
        writeUsage(stdout);
        return finishStandardOutput();
      case 4:
        writeVersion();
        return finishStandardOutput();
    }
  }
  if (*options.dictionary == '\0') return refuseCommandLine("the dictionary's name is empty");
  for (const char* text : options.texts)
    if (text && *text == '\0') return refuseCommandLine("a text's name is empty");
  if (options.texts.empty()) options.texts.push_back(nullptr);
  return -1;
}

// A visitor of walkRegions that takes a text's words in order, with the
// lines they stand on.
struct TextWalk {
  TokenReader& reader;
  Text& text;
  bool afterCr = false;    // the whitespace since the last word ends in a carriage return
  std::string longWord{};  // the word too long for the reader's buffer, as streamed so far

  // Takes the next word of the text, which has eight readable bytes from
  // its start, on the reader's line.
  void take(std::string_view word) {
    StringSlot want;
    describeWalkedToken(word.data(), word.size(), want);
    const std::uint32_t w = findOrAddPackedString(textWords, word, packedTag(want));
    if (w == standsAgain.size()) {
      standsAgain.push_back(0);
    } else {
      standsAgain[w] = 1;
    }
    if (text.lines.empty() || text.lines.back().number != reader.line) text.lines.push_back({reader.line, 0});
    text.words.push_back(w);
    text.lines.back().end = text.words.size();
  }
  bool onRegion(std::size_t from, std::size_t to) {
    const unsigned char* b = reader.buffer;
    std::size_t gap = from;  // where the whitespace before the next word begins
    forEachRegionToken(b, from, to, [&](const unsigned char* p, std::size_t n) {
      const auto at = static_cast<std::size_t>(p - b);
      reader.countLineEnds(b + gap, at - gap, afterCr, true);
      afterCr = false;
      take(std::string_view(reinterpret_cast<const char*>(p), n));
      gap = at + n;
      return false;
    });
    // The whitespace may go on in the next block.
    reader.countLineEnds(b + gap, to - gap, afterCr, false);
    return false;
  }
  void onLongPiece(const unsigned char* p, std::size_t n, std::uint64_t at) {
    if (at == 0) longWord.clear();
    longWord.append(reinterpret_cast<const char*>(p), n);
  }
  bool onLongToken(const TokenPlace&) {
    reader.countLineEnds(nullptr, 0, afterCr, true);
    afterCr = false;
    take(longWord);
    return false;
  }
};

// Reads the words of the text at path (null: standard input) into text;
// returns 0, or -1 when it cannot be read (errno tells why).
int readText(const char* path, Text& text) {
  if (!path && inputClosed) {
    errno = EBADF;
    return -1;
  }
  TokenReader reader;
  errno = 0;
  if ((path ? reader.open(path) : reader.openDescriptor(STDIN_FILENO)) != 0) return -1;
  // Room for as many words as a file of its size can hold, up to a bound:
  // only what is filled is ever touched, and the lists are not copied
  // again and again as they grow.
  struct stat status;
  if (::fstat(reader.fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const std::size_t most = std::min<std::size_t>(static_cast<std::size_t>(status.st_size) / 2 + 1, wordsRoomAtMost);
    text.words.reserve(most);
    text.lines.reserve(std::min(most, std::size_t{1} << 16));
    textWords.ends.reserve(textWords.ends.size() + most);
    textWords.tags.reserve(textWords.tags.size() + most);
    textWords.bytes.reserve(textWords.bytes.size() + std::min(static_cast<std::size_t>(status.st_size), bytesRoomAtMost));
  }
  TextWalk walk{reader, text};
  RegionScan scan;
  const int rc = walkRegions(reader, scan, walk);
  const int failure = errno ? errno : EIO;
  reader.close();
  errno = failure;
  return rc == walkAtEnd ? 0 : -1;
}

// Tells the gloss a unit shows first where it stands; returns it (a unit
// past a word's start shows no prefix).
const Gloss& firstGloss(const Unit& unit, bool atStart) {
  if (!atStart)
    for (const Gloss& g : unit.glosses)
      if (g.category != prefixCategory) return g;
  return unit.glosses.front();
}

// Copies s to p; returns the byte past the copy.
char* putBytes(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// The lines written and not yet flushed to standard output.  Its room is
// made once and grown only when a line needs more: a string resized for
// each line would fill the new bytes with zeros before they are written.
struct Output {
  std::string room;       // the bytes, written up to used
  std::size_t used = 0;   // how many of them hold lines
};

// Grows out's room to hold n more bytes past those used.
void growRoom(Output& out, std::size_t n) { out.room.resize(std::max(2 * out.room.size(), out.used + n)); }

// Takes n more bytes of out's room, past those used, for the caller to
// fill; returns where they begin.
inline char* takeRoom(Output& out, std::size_t n) {
  if (out.room.size() - out.used < n) growRoom(out, n);
  char* p = out.room.data() + out.used;
  out.used += n;
  return p;
}

// Appends s to out.
void putOut(Output& out, std::string_view s) { putBytes(takeRoom(out, s.size()), s); }

// The bytes the start of a word's line for people adds to the word's.
constexpr std::size_t wordHeadExtra = 4;

// Writes the start of a word's line for people at p: the word and a
// colon; returns the byte past it.
char* putWordHead(char* p, std::string_view word) {
  p = putBytes(p, "  ");
  p = putBytes(p, word);
  return putBytes(p, ": ");
}

// Appends a word's line for people that shows a parse: the word, a colon,
// its units joined by "+", " = " and their first glosses joined by "+",
// then, when count is not empty, the note that it is one of count parses.
void appendParseLine(Output& out, const UnitSet& set, std::string_view word, const std::vector<std::uint32_t>& parse,
                     std::string_view count) {
  static constexpr std::string_view equals = " = ", noteHead = "  (", noteTail = " parses, -a lists them)";
  // Measured first and copied into room taken once: the pieces are short,
  // and appending them one by one checks out's room for each.
  // The head, " = ", the line end, and a "+" between units on each side.
  std::size_t length = word.size() + wordHeadExtra + equals.size() + 1 + 2 * (parse.size() - 1);
  for (std::size_t i = 0; i < parse.size(); ++i) {
    const Unit& unit = set.units[parse[i]];
    length += unit.bytes.size() + firstGloss(unit, i == 0).term.size();
  }
  if (!count.empty()) length += noteHead.size() + count.size() + noteTail.size();
  char* p = putWordHead(takeRoom(out, length), word);
  for (std::size_t i = 0; i < parse.size(); ++i) {
    if (i) *p++ = '+';
    p = putBytes(p, set.units[parse[i]].bytes);
  }
  p = putBytes(p, equals);
  for (std::size_t i = 0; i < parse.size(); ++i) {
    if (i) *p++ = '+';
    p = putBytes(p, firstGloss(set.units[parse[i]], i == 0).term);
  }
  if (!count.empty()) {
    p = putBytes(p, noteHead);
    p = putBytes(p, count);
    p = putBytes(p, noteTail);
  }
  *p = '\n';
}

// Appends the start of a word's line for people: the word and a colon.
void appendWordHead(Output& out, std::string_view word) {
  putWordHead(takeRoom(out, word.size() + wordHeadExtra), word);
}

// Appends the lines of one word for people.
void appendWordForPeople(Output& out, const Options& options, const UnitSet& set, std::string_view word,
                         const WordParses& parses) {
  if (parses.listed.empty()) {
    appendWordHead(out, word);
    putOut(out, "no parse; ");
    if (parses.longest == 0) {
      putOut(out, "no unit begins it\n");
    } else {
      putOut(out, "\"" + std::string(word.substr(0, parses.longest)) + "\" parses, the rest \"" +
                      std::string(word.substr(parses.longest)) + "\" from byte " +
                      std::to_string(parses.longest + 1) + " does not\n");
    }
    return;
  }
  // Most words have as many parses as are listed: no count to work out.
  const bool more = parses.count.digits.size() > 1 || parses.count.digits[0] > parses.listed.size();
  if (!options.all) {
    appendParseLine(out, set, word, parses.listed.front(), more ? formatCount(parses.count) : std::string());
    return;
  }
  for (const std::vector<std::uint32_t>& parse : parses.listed) appendParseLine(out, set, word, parse, {});
  if (more) {
    BigCount rest = parses.count;
    subtractSmall(rest, parses.listed.size());
    appendWordHead(out, word);
    putOut(out, formatCount(rest) + " more parses\n");
  }
}

// Appends the JSON object of one word past its line number, and its line
// end.
void appendWordJson(std::string& out, const UnitSet& set, std::string_view word, const WordParses& parses) {
  out += "\"word\": ";
  appendJsonString(out, word);
  out += ", \"parses\": [";
  for (std::size_t p = 0; p < parses.listed.size(); ++p) {
    if (p) out += ", ";
    out += '[';
    const std::vector<std::uint32_t>& parse = parses.listed[p];
    for (std::size_t i = 0; i < parse.size(); ++i) {
      const Unit& unit = set.units[parse[i]];
      if (i) out += ", ";
      out += "{\"unit\": ";
      appendJsonString(out, unit.bytes);
      out += ", \"glosses\": [";
      bool first = true;
      for (const Gloss& g : unit.glosses) {
        // Past the word's start a unit stands only by its other glosses.
        if (i > 0 && g.category == prefixCategory) continue;
        if (!first) out += ", ";
        first = false;
        out += "{\"term\": ";
        appendJsonString(out, g.term);
        out += ", \"category\": ";
        appendJsonString(out, g.category);
        out += '}';
      }
      out += "]}";
    }
    out += ']';
  }
  out += ']';
  if (parses.listed.empty()) out += ", \"longest\": " + std::to_string(parses.longest);
  BigCount more = parses.count;
  subtractSmall(more, parses.listed.size());
  out += ", \"more\": " + formatCount(more) + "}\n";
}

// The bytes of lines written at once to standard output.
constexpr std::size_t flushAt = std::size_t{1} << 15;

// Writes out to standard output and empties it once it holds flushAt bytes, or
// whatever it holds when at the end: stdio's buffer would make a write of
// every 4 KiB, as a pipe or /dev/null asks.
void flushOut(Output& out, bool atEnd = false) {
  if (!atEnd && out.used < flushAt) return;
  std::fwrite(out.room.data(), 1, out.used, stdout);
  out.used = 0;
}

// Bytes of shown text a word that stands again is given room for at
// first: more than most words' lines take, so that the text is seldom
// copied as it grows, and only what is filled is touched.
constexpr std::size_t shownRoomPerWord = 128;

// Writes every text's words with their parses; returns the exit status.
int writeTexts(const Options& options, const std::vector<Text>& texts, const UnitSet& set) {
  UnitMatcher matcher;
  buildUnitMatcher(set, matcher);
  // What a word shows (its lines for people, or its JSON object past the
  // line number) is worked out where it stands first, and kept only for a
  // word that stands again: most words of a text stand once.
  constexpr std::uint32_t notKept = ~std::uint32_t{0};
  std::size_t again = 0;
  for (std::uint8_t a : standsAgain) again += a;
  std::string shown;
  shown.reserve(std::min(again, wordsRoomAtMost) * shownRoomPerWord);
  std::vector<std::uint32_t> keptAs(textWords.ends.size(), notKept);  // each word: its place among the kept
  std::vector<std::size_t> keptFrom(1, 0);  // the kept words' texts: the k-th is shown[keptFrom[k], keptFrom[k + 1])
  keptFrom.reserve(again + 1);
  WordParses parses;
  bool someUnparsed = false;
  std::string json;  // a word's JSON object as it is written
  auto appendShown = [&](Output& out, std::uint32_t w) {
    if (keptAs[w] != notKept) {
      putOut(out, std::string_view(shown).substr(keptFrom[keptAs[w]], keptFrom[keptAs[w] + 1] - keptFrom[keptAs[w]]));
      return;
    }
    const std::string_view word = packedString(textWords, w);
    parseWord(matcher, word, options.all ? parseListLimit : 1, parses);
    someUnparsed = someUnparsed || parses.listed.empty();
    const std::size_t from = out.used;
    if (options.json) {
      json.clear();
      appendWordJson(json, set, word, parses);
      putOut(out, json);
    } else {
      appendWordForPeople(out, options, set, word, parses);
    }
    if (!standsAgain[w]) return;
    keptAs[w] = static_cast<std::uint32_t>(keptFrom.size() - 1);
    shown.append(out.room, from, out.used - from);
    keptFrom.push_back(shown.size());
  };
  // Room for what is flushed at once and a line past it, grown only for
  // a longer line.
  Output out;
  out.room.resize(flushAt + 1024);
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const Text& text = texts[t];
    if (options.json) {
      std::size_t i = 0;
      for (const TextLine& line : text.lines) {
        const std::string head = "{\"line\": " + std::to_string(line.number) + ", ";
        for (; i < line.end; ++i) {
          putOut(out, head);
          appendShown(out, text.words[i]);
          flushOut(out);
        }
      }
      continue;
    }
    if (texts.size() > 1) {
      if (t) putOut(out, "\n");
      putOut(out, "==> " + std::string(text.name ? text.name : "standard input") + " <==\n");
    }
    // Each line up to the last that holds a word, the words of each
    // joined by blanks, and under it the words one by one.
    std::size_t next = 0;
    std::uint64_t number = 1;
    for (const TextLine& line : text.lines) {
      for (; number < line.number; ++number) {
        putOut(out, "\n");
        flushOut(out);
      }
      for (std::size_t i = next; i < line.end; ++i) {
        if (i > next) putOut(out, " ");
        putOut(out, packedString(textWords, text.words[i]));
      }
      putOut(out, "\n");
      for (std::size_t i = next; i < line.end; ++i) appendShown(out, text.words[i]);
      flushOut(out);
      next = line.end;
      ++number;
    }
  }
  flushOut(out, true);
  return someUnparsed ? exitSomeUnparsed : exitAllParsed;
}

// Reads the texts, gathers the units they may be made of and writes the
// parses; returns the exit status.  reading names the file being read, for
// the report of a failed allocation.
int runReader(const Options& options, const char*& reading) {
  // The lines go out in blocks of flushAt bytes, each as one write: a
  // buffer of stdio's would split every block into two.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // A dictionary that cannot be read is reported before any text is taken.
  errno = 0;
  if (primeLookupFile(options.dictionary) != 0) return report(options.dictionary, "cannot read", errno);
  // The glosses take a second pass, which a pipe or a FIFO cannot give.
  if (lookupReader.noteMayBlock()) {
    lookupReader.close();
    return report(options.dictionary, "cannot be read twice, as the glosses need", ESPIPE);
  }
  std::vector<Text> texts;
  bool inputRead = false;
  for (const char* name : options.texts) {
    texts.push_back(Text{name, {}, {}});
    // Standard input read once has no more text to give.
    if (!name && inputRead) continue;
    inputRead = inputRead || !name;
    reading = name ? name : "standard input";
    if (readText(name, texts.back()) != 0) {
      const int failure = errno;
      lookupReader.close();
      return report(reading, "cannot read", failure);
    }
  }
  reading = options.dictionary;
  // The words are all read: their slots are no longer asked, and their
  // room, with that of their views once the units are gathered, goes to
  // what comes next instead of fresh pages.
  textWords.slots = {};
  textWords.tags = {};
  UnitSet set;
  {
    const std::vector<std::string_view> words = viewPackedStrings(textWords);
    // Only JSON lists every gloss of a unit; people see its first ones.
    if (collectUnits(options.dictionary, words, set, options.json ? allGlosses : shownGlosses) != 0)
      return report(options.dictionary, "cannot read", errno);
  }
  return writeTexts(options, texts, set);
}

}  // namespace

int runReadCommand(int argc, char** argv) {
  programName = "english2velorin-read";
  inputClosed = (openStandardStreams() & standardInputClosed) != 0;
  Options options;
  int done = readCommandLine(argc, argv, options);
  if (done >= 0) return done;
  if (enableProgress()) lookupReader.onBlockRead = noteProgress;
  const char* reading = options.dictionary;
  int status;
  try {
    status = runReader(options, reading);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    return report(reading, "cannot read", ENOMEM);
  }
  if (status == exitError) {
    std::fflush(stdout);
    return status;
  }
  return std::max(status, finishStandardOutput());
}
