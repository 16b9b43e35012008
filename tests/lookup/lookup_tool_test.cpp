// english2velorin-lookup end to end: the real tool runs in a fresh directory
// and its standard output, standard error and exit status are compared byte
// for byte.  It is held against the translator itself: on generated
// dictionaries of every shape, the same words go through the translator's
// plain mode and through the tool, and the tool's lines, written out as the
// translator's transcript, must be that transcript exactly.  Then a table of
// options, exit statuses and error messages, and reverse lookups too many to
// hold in memory.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lookup/batch_lookup.h"
#include "scan/dictionary.h"
#include "scan/scan_kernel.h"
#include "edit_distance/edit_distance.h"
#include "dictionary_generator.h"
#include "e2e.h"
#include "sandbox_test.h"
#include "scan/reference_scan.h"

namespace {

// Runs the tool with args in the sandbox, input on its standard input and
// its standard output as output says; returns what it produced.
RunResult runTool(const Sandbox& box, const std::vector<std::string>& args, const std::string& input = "",
                  OutputKind output = OutputKind::pipe) {
  return runCommand(box.dir, E2V_LOOKUP_PROGRAM, args, input, output);
}

// ---- held against the translator -------------------------------------------

// Splits the tool's output into lines of tab-separated fields; returns them.
std::vector<std::vector<std::string>> splitLines(const std::string& out) {
  std::vector<std::vector<std::string>> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::vector<std::string> fields;
    std::size_t from = at;
    for (;;) {
      std::size_t tab = out.find('\t', from);
      if (tab == std::string::npos || tab > end) tab = end;
      fields.push_back(out.substr(from, tab - from));
      if (tab == end) break;
      from = tab + 1;
    }
    lines.push_back(std::move(fields));
    at = end + 1;
  }
  return lines;
}

// Writes the tool's lines for words as the transcript of the translator's
// plain mode; returns it, or a description of what does not fit.
std::string transcriptOf(const std::string& out, const std::vector<std::string>& words) {
  std::vector<std::vector<std::string>> lines = splitLines(out);
  if (lines.size() != words.size())
    return "the tool wrote " + std::to_string(lines.size()) + " lines for " + std::to_string(words.size()) + " words";
  std::string transcript = plainStart;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string>& f = lines[i];
    if (f.size() != 3 || f[0] != words[i]) return "line " + std::to_string(i + 1) + " is not WORD, RESULT, CATEGORY";
    transcript += plainPrompt;
    if (f[2] == "#end") {
      if (!f[1].empty()) return "line " + std::to_string(i + 1) + " is not found but has a result";
      transcript += notFound;
    } else {
      transcript += f[1] + " CAT:" + f[2] + "\n";
    }
  }
  return transcript + plainPrompt + farewell;
}

// Chooses count words to look up in dictionary, leaving out the two
// commands that plain mode does not look up; returns them.
std::vector<std::string> chooseWords(SeededRandom& random, const ShapedDictionary& dictionary, int count) {
  std::vector<std::string> words;
  while (static_cast<int>(words.size()) < count) {
    std::string word = chooseEntry(random, dictionary.tokens, dictionary.preferred);
    if (word != "#q" && word != "#h") words.push_back(word);
  }
  return words;
}

// Types words through the translator and through the tool on the same
// dictionary and requires the same transcript.
void holdAgainstTranslator(const ShapedDictionary& dictionary, const std::vector<std::string>& words,
                           const std::string& what) {
  SCOPED_TRACE(what + ", dictionary " + escapeBytes(dictionary.bytes, 300));
  ScopedSandbox b;
  ASSERT_FALSE(b.box.dir.empty());
  ASSERT_EQ(writeFileIn(b.box, "units.dat", dictionary.bytes), 0);
  std::string typed;
  for (std::size_t i = 0; i < words.size(); ++i) typed += words[i] + (i % 3 == 2 ? "\n" : " \t");
  RunPlan plan;
  plan.input = "n\n" + typed;
  plan.outputLimit = std::size_t{64} << 20;
  RunResult translator = runProgram(b.box.dir, plan);
  ASSERT_EQ(describeAbnormalEnd(translator), "");
  RunResult tool = runTool(b.box, {}, typed);
  EXPECT_EQ(tool.err, "");
  bool allFound = tool.out.find("\t#end\n") == std::string::npos;
  EXPECT_EQ(tool.exitStatus, allFound ? 0 : 1);
  std::string transcript = transcriptOf(tool.out, words);
  EXPECT_EQ(firstDifference(transcript, translator.out), "") << "words: " << escapeBytes(typed, 400);
}

// Small dictionaries of every shape: no "#end", "#end" early or followed by
// items, empty sections hiding headers, items before the first header,
// duplicates, entries equal to results, "#" and "#end" as entries.
TEST(LookupAgainstTranslator, SmallDictionariesOfEveryShape) {
  for (std::uint64_t seed = 0; seed < 250; ++seed) {
    SeededRandom random{mixSeed(0x10c4u, seed)};
    ShapedDictionary dictionary = generateSmallDictionary(random, 6, 5);
    holdAgainstTranslator(dictionary, chooseWords(random, dictionary, 1 + static_cast<int>(pickBelow(random, 40))),
                          "seed " + std::to_string(seed));
    if (HasFailure()) return;
  }
}

// Tokens longer than the reader's buffer, and tokens, markers and
// whitespace runs across its block edges.
TEST(LookupAgainstTranslator, LongTokensAndBlockEdges) {
  for (std::uint64_t seed = 0; seed < 6; ++seed) {
    SeededRandom random{mixSeed(0xed9eu, seed)};
    ShapedDictionary dictionary =
        seed % 2 == 0 ? generateLongTokenDictionary(random) : generateBlockEdgeDictionary(random, 3);
    holdAgainstTranslator(dictionary, chooseWords(random, dictionary, 25), "seed " + std::to_string(seed));
    if (HasFailure()) return;
  }
}

// A dictionary for the batch's filter, which looks at every token of a
// chunk by its first eight bytes so that only those that may be a word
// looked for are compared: words of every length class (up to eight bytes,
// up to a chunk, longer than one), each met only after tokens that share
// its filter key (the same first eight bytes with another length or
// another last byte, or a short word followed by zero bytes), missing
// words with such neighbours, and many tokens across the edges of the
// groups of chunks the masks are taken for.  The words come last, after
// shift + 1 blanks.
struct FilterCase {
  std::string decoys;  // the dictionary up to the words
  std::string tail;    // the words with their results and the final header
  std::vector<std::string> words;  // missing and found words, alternating
};

// Builds the filter case; returns it.
FilterCase makeFilterCase() {
  const std::string chunkLong = "velorin-words-of-a-chunk-less-one-byte-long-xxxxxxxxxxxxxxxxxxx";  // 63 bytes
  const std::string beyondChunk = chunkLong + "-and-some-more-bytes-past-the-chunk";
  const std::vector<std::string> found = {"a", "ab", "abcdefg", "abcdefgh", "abcdefghi", "abcdefghijklmnop",
                                          chunkLong, beyondChunk};
  const std::vector<std::string> missing = {"b", "abcdefgz", "abcdefghZ", "abcdefghijklmnoZ", chunkLong + "Z",
                                            beyondChunk + "Z"};
  auto decoysOf = [](const std::string& word) {
    std::vector<std::string> decoys = {word + "x", word + std::string(1, '\0'), word + std::string(2, '\0')};
    if (word.size() > 1) {
      decoys.push_back(word.substr(0, word.size() - 1));
      decoys.push_back(word.substr(0, word.size() - 1) + "Y");
    }
    if (word.size() >= 8) decoys.push_back(word.substr(0, 8) + std::string(word.size() - 8, 'Q'));
    return decoys;
  };
  FilterCase c;
  c.decoys = "# first\n";
  // Each token after a whitespace run of its own length, so that tokens
  // start at every chunk offset; a header now and then.
  std::size_t run = 0;
  std::string* bytes = &c.decoys;
  auto put = [&](const std::string& tok) {
    static const char spaces[] = " \t\n\r\v\f";
    for (std::size_t i = 0; i < 1 + run % 67; ++i) *bytes += spaces[(run + i) % 6];
    *bytes += tok;
    ++run;
  };
  for (int round = 0; round < 3; ++round) {
    for (const std::string& word : found)
      for (const std::string& decoy : decoysOf(word)) put(decoy);
    for (const std::string& word : missing)
      for (const std::string& decoy : decoysOf(word)) put(decoy);
    put("#");
    put("section" + std::to_string(round));
  }
  bytes = &c.tail;
  for (const std::string& word : found) {
    put(word);
    put("result-of-" + std::to_string(word.size()));
  }
  c.tail += "\n# #end\n";
  for (std::size_t i = 0; i < found.size() || i < missing.size(); ++i) {
    if (i < missing.size()) c.words.push_back(missing[i]);
    if (i < found.size()) c.words.push_back(found[found.size() - 1 - i]);
  }
  return c;
}

// The filter case held against the translator, its words shifted through
// every offset of a chunk.
TEST(LookupAgainstTranslator, TokensSharingTheFilterKeyAtEveryChunkOffset) {
  const FilterCase c = makeFilterCase();
  for (std::size_t shift = 0; shift < 64; ++shift) {
    ShapedDictionary dictionary;
    dictionary.bytes = c.decoys + std::string(shift + 1, ' ') + c.tail;
    holdAgainstTranslator(dictionary, c.words, "filter keys, shift " + std::to_string(shift));
    if (HasFailure()) return;
  }
}

using BatchLookup = SandboxTest;

// In the library, on every scanner this processor runs (the batch takes
// its whitespace masks from the scanner's kernel, and its filter's loop
// in two builds): the batch against the reference lookup word by word, on
// the filter case and on files that grew, shrank or appeared after the
// count, where the scan's bound is the larger of the count and the file's
// tokens.
TEST_F(BatchLookup, AgreesWithTheReferenceOnEveryScanner) {
  const FilterCase filter = makeFilterCase();
  struct Case {
    std::string counted;  // the file at the count
    std::string looked;   // the file the lookups read
    std::vector<std::string> words;
  };
  std::vector<Case> cases;
  for (std::size_t shift : {0, 7, 56, 63})
    cases.push_back({"", filter.decoys + std::string(shift + 1, ' ') + filter.tail, filter.words});
  cases.push_back({"a b", "# c\nw1 r1 w2 r2 w3 r3 w4 r4\n# #end\n", {"w4", "r3", "nope", "w1", "#end"}});
  cases.push_back({"# c\nw1 r1 w2 r2 w3 r3 w4 r4 w5 r5\n# #end\n", "# c\nw1 r1 w2", {"w2", "w1", "nope", "r1"}});
  cases.push_back({"# c\nw1 r1\n# #end\n", "", {"w1", "nope"}});
  {
    // More words on one filter position than a byte counts (they share
    // their first eight bytes): finding most of them must not hide the
    // last one from the filter.
    Case shared{"", "# c\n", {}};
    for (int i = 0; i < 300; ++i) {
      shared.words.push_back("samefirst" + std::to_string(i));
      if (i < 299) shared.looked += shared.words.back() + " r" + std::to_string(i) + "\n";
    }
    shared.words.push_back("samefirstlast");
    shared.looked += "samefirstlast rlast\n# #end\n";
    cases.push_back(shared);
  }
  const std::string path = pathIn(box, "units.dat");
  for (int width : {scanPortable, scanSse2, scanAvx2, scanAvx512}) {
    if (useScanKernel(width) != width) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE("width " + std::to_string(width) + ", file " + escapeBytes(c.looked, 200));
      ASSERT_TRUE(putDictionary(c.counted));
      RefDictionary ref;
      ASSERT_EQ(referenceCountTokens(path.c_str(), ref), 0);
      ASSERT_TRUE(putDictionary(c.looked));
      std::string batchToken = ref.token, batchCategory = ref.category;
      std::vector<BatchAnswer> answers;
      ASSERT_EQ(lookUpBatch(path.c_str(), c.words, batchToken, batchCategory, answers), 0);
      ASSERT_EQ(answers.size(), c.words.size());
      for (std::size_t i = 0; i < c.words.size(); ++i) {
        int outcome = referenceLookUp(path.c_str(), c.words[i], ref);
        EXPECT_EQ(*answers[i].result, ref.token) << "word " << i;
        EXPECT_EQ(*answers[i].category, ref.category) << "word " << i;
        EXPECT_EQ(isFoundAnswer(answers[i]), outcome == lookupFound) << "word " << i;
      }
      EXPECT_EQ(batchToken, ref.token);
      EXPECT_EQ(batchCategory, ref.category);
    }
  }
  useScanKernel(scanAvx512);
}

// The shapes that decide a word from what the previous one left: a term
// before the first header after a missing word (category "#end" carried), a
// file that ends in a header or holds no header at all, a result that is the
// file's last token, an empty file.
TEST(LookupAgainstTranslator, StateCarriedFromWordToWord) {
  struct Case {
    const char* dictionary;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"early one\n# noun\ncat ka\n# #end\n", {"early", "nope", "early", "cat", "early", "one"}},
      {"# a # b x y\n# #end\n", {"#", "b", "x", "nope", "#end", "y"}},
      {"# a\nx y\n# b\n", {"nope", "x", "#", "b", "y"}},
      {"# a\nx y\n# b # #end\n", {"nope", "#end", "#", "x"}},
      {"w1 w2 w3", {"w3", "w2", "nope", "w1"}},
      {"", {"a", "b"}},
      {"# # # #", {"#", "x", "#"}},
  };
  for (const Case& c : cases) {
    ShapedDictionary dictionary;
    dictionary.bytes = c.dictionary;
    holdAgainstTranslator(dictionary, c.words, "directed");
  }
}

// ---- options, exit statuses and error messages -------------------------------

const std::string units =
    "# noun\n"
    "cat ka\n"
    "dog to\n"
    "- dash\n"
    "# verb\n"
    "run mi\n"
    "see to\n"
    "# #end\n";

const std::string usageStart = "Usage: english2velorin-lookup [-d FILE] [-r] [-s] [--] [WORD...]\n";
// What follows every refusal of a command line.
const std::string tryHelp = "Try 'english2velorin-lookup --help'.\n";

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;  // standard input
  std::string out;    // all of standard output
  std::string err;    // all of standard error; a usage text is only checked by its start
  int status;
  std::string dictionary = units;  // written as units.dat
};

void PrintTo(const OptionCase& c, std::ostream* stream) { *stream << c.name; }

const std::string noFile = "english2velorin-lookup: units.dat: cannot read: No such file or directory\n";

const std::vector<OptionCase> optionCases = {
    {"all_found", {"cat", "run"}, "", "cat\tka\tnoun\nrun\tmi\tverb\n", "", 0},
    {"one_missing_gives_status_1", {"cat", "horse", "see"}, "",
     "cat\tka\tnoun\nhorse\t\t#end\nsee\tto\tverb\n", "", 1},
    {"no_words_reads_standard_input", {}, "run\n\tdog  cat", "run\tmi\tverb\ndog\tto\tnoun\ncat\tka\tnoun\n", "", 0},
    {"empty_input_is_no_word_and_status_0", {}, " \n", "", "", 0},
    {"dash_stands_for_standard_input_in_its_place", {"cat", "-", "run"}, "dog see",
     "cat\tka\tnoun\ndog\tto\tnoun\nsee\tto\tverb\nrun\tmi\tverb\n", "", 0},
    {"after_double_dash_a_dash_is_a_word", {"--", "-", "-r"}, "",
     "-\tdash\tnoun\n-r\t\t#end\n", "", 1},
    {"dictionary_option_forms", {"-d", "other.dat", "x"}, "", "x\ty\tz\n", "", 0},
    {"dictionary_option_joined", {"-dother.dat", "--dictionary=units.dat", "x"}, "", "x\t\t#end\n", "", 1},
    {"dictionary_long_option_separate", {"--dictionary", "other.dat", "x"}, "", "x\ty\tz\n", "", 0},
    {"missing_dictionary", {"cat"}, "", "", noFile, 2, ""},
    {"reverse_missing_dictionary_before_any_input", {"-r"}, "ka", "", noFile, 2, ""},
    {"dictionary_is_a_directory", {"-d", ".", "cat"}, "", "",
     "english2velorin-lookup: .: cannot read: Is a directory\n", 2},
    {"empty_dictionary_finds_everything_empty", {"a", "b"}, "", "a\t\t\nb\t\t\n", "", 0, "\n"},
    {"reverse_lists_every_pair_in_file_order", {"-r", "to", "ka", "nope"}, "",
     "to\tdog\tnoun\nto\tsee\tverb\nka\tcat\tnoun\nnope\t\t#end\n", "", 1},
    {"reverse_reads_headers_as_the_scan_does",
     // Section a holds "#", "b", "x", "y"; the pair after "# #end" is never found.
     {"--reverse", "b", "y", "late"}, "", "b\t#\ta\ny\tx\ta\nlate\t\t#end\n", "", 1,
     "# a # b x y\n# #end\nterm late\n"},
    {"suggestions_nearest_first_ties_in_file_order_at_most_five", {"-s", "cat", "dag", "zzzzzz"}, "",
     "cat\t8\ta\ndag\t\t#end\tdug|dig|dog|cog|dag_x\nzzzzzz\t\t#end\t\n", "", 1,
     "# a\ndug 1\ncog 2\ndig 3\ndog 4\ndag_x 5\ndog 6\ndgo 7\ncat 8\n# #end\n"},
    {"reverse_suggestions_are_results", {"-rs", "mo"}, "", "mo\t\t#end\tto|mi|ka\n", "", 1},
    {"help", {"--help"}, "", usageStart, "", 0},
    {"version", {"--version"}, "", "english2velorin-lookup 0.05\n", "", 0},
    {"unknown_long_option", {"--bogus", "cat"}, "", "", "english2velorin-lookup: unknown option --bogus\n" + tryHelp, 2},
    {"long_option_without_value_given_one", {"--reverse=yes", "cat"}, "", "",
     "english2velorin-lookup: option --reverse takes no value\n" + tryHelp, 2},
    {"unknown_short_option", {"-rx"}, "", "", "english2velorin-lookup: unknown option -x\n" + tryHelp, 2},
    {"dictionary_option_without_file", {"cat", "-d"}, "", "",
     "english2velorin-lookup: option -d needs a file name\n" + tryHelp, 2},
    {"long_dictionary_option_without_file", {"--dictionary"}, "", "",
     "english2velorin-lookup: option --dictionary needs a file name\n" + tryHelp, 2},
    {"word_with_whitespace_is_refused", {"cat", "big cat"}, "", "",
     "english2velorin-lookup: \"big cat\" is not one word: words are not empty and hold no whitespace\n" +
         tryHelp,
     2},
    {"empty_word_is_refused", {""}, "", "",
     "english2velorin-lookup: \"\" is not one word: words are not empty and hold no whitespace\n" + tryHelp, 2},
};

class LookupOptions : public SandboxTestWithParam<OptionCase> {};

TEST_P(LookupOptions, OutputErrorAndStatus) {
  const OptionCase& c = GetParam();
  if (!c.dictionary.empty()) {
    ASSERT_TRUE(putDictionary(c.dictionary));
  }
  ASSERT_TRUE(putFile("other.dat", "# z\nx y\n# #end\n"));
  RunResult run = runTool(box, c.args, c.input);
  // A usage text is checked up to its first line: the rest is the help's wording.
  auto expectText = [](const std::string& actual, const std::string& expected) {
    if (expected.ends_with(usageStart)) {
      EXPECT_EQ(actual.substr(0, expected.size()), expected);
      EXPECT_NE(actual.find("Exit status:"), std::string::npos);
    } else {
      EXPECT_EQ(actual, expected);
    }
  };
  expectText(run.out, c.out);
  expectText(run.err, c.err);
  EXPECT_EQ(run.exitStatus, c.status);
}

INSTANTIATE_TEST_SUITE_P(Table, LookupOptions, ::testing::ValuesIn(optionCases), NameOfCase());

using LookupOutput = SandboxTest;

// Lines that cannot be written are an error, not a result.
TEST_F(LookupOutput, FullStandardOutputIsReported) {
  ASSERT_TRUE(putDictionary(units));
  RunResult run = runTool(box, {"cat"}, "", OutputKind::devFull);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.err, "english2velorin-lookup: standard output: cannot write: No space left on device\n");
}

using LookupPipe = SandboxTest;

// A dictionary that is a FIFO, written once by a writer that then goes
// away, is opened and read once: every line is the one a regular file
// gives.  The suggestions, which take a second pass, are refused there
// before any input is read.
TEST_F(LookupPipe, FifoDictionaryIsReadOnce) {
  ASSERT_TRUE(putDictionary(units));
  ASSERT_EQ(mkfifo(pathIn(box, "d.fifo").c_str(), 0600), 0);
  auto throughFifo = [&](const std::vector<std::string>& args) {
    std::vector<std::string> shell = {"-c", "cat units.dat > d.fifo & exec \"$0\" -d d.fifo \"$@\"",
                                      E2V_LOOKUP_PROGRAM};
    shell.insert(shell.end(), args.begin(), args.end());
    return runCommand(box.dir, "sh", shell, "", OutputKind::pipe);
  };
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"cat", "dog", "nope"}, {"-r", "ka", "to"}}) {
    RunResult direct = runTool(box, args);
    RunResult fifo = throughFifo(args);
    EXPECT_EQ(fifo.out, direct.out) << args[0];
    EXPECT_EQ(fifo.err, "");
    EXPECT_EQ(fifo.exitStatus, direct.exitStatus);
  }
  RunResult suggest = throughFifo({"-s", "cat"});
  EXPECT_EQ(suggest.out, "");
  EXPECT_EQ(suggest.err, "english2velorin-lookup: d.fifo: cannot be read twice, as -s needs: Illegal seek\n");
  EXPECT_EQ(suggest.exitStatus, 2);
}

using LookupReverse = SandboxTest;

// A result shared by more pairs than are held in memory: the records go to
// a temporary file and still come back whole, in file order, for every
// word that asks, with the other words' pairs in between.
TEST_F(LookupReverse, PairsBeyondMemoryComeBackInOrder) {
  const int pairs = 150000;
  std::string bytes = "# " + std::string(40, 'c') + "\n";
  std::string expectedShared, expectedOther;
  for (int i = 0; i < pairs; ++i) {
    std::string term = "t" + std::to_string(i);
    bool other = i % 1000 == 7;
    bytes += term + (other ? " other\n" : " shared\n");
    (other ? expectedOther : expectedShared) += (other ? "other\t" : "shared\t") + term + "\t" + std::string(40, 'c') + "\n";
  }
  bytes += "# #end\n";
  ASSERT_TRUE(putDictionary(bytes));
  RunResult run = runTool(box, {"-r", "other", "shared", "other"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(firstDifference(run.out, expectedOther + expectedShared + expectedOther), "");
}

// A dictionary of one section named category whose count terms t0, t1, ...
// all have the result "shared": more pairs for it than are held in memory
// at 150,000; returns the bytes.
std::string manySharedPairs(const std::string& category, int count) {
  std::string bytes = "# " + category + "\n";
  for (int i = 0; i < count; ++i) bytes += "t" + std::to_string(i) + " shared\n";
  return bytes + "# #end\n";
}

// With standard input and output both closed, the files the tool opens (the
// dictionary, the temporary file of the pairs beyond memory) must not take
// their descriptors: the lines would overwrite the records.  The output that
// cannot be written is reported, and nothing else.
TEST_F(LookupReverse, ClosedStandardStreamsAreNoFiles) {
  ASSERT_TRUE(putDictionary(manySharedPairs(std::string(40, 'c'), 150000)));
  RunPlan plan;
  plan.program = E2V_LOOKUP_PROGRAM;
  plan.arguments = {"-r", "shared"};
  plan.inputKind = InputKind::closed;
  plan.outputKind = OutputKind::closed;
  plan.timeoutSeconds = 300;
  RunResult run = runProgram(box.dir, plan);
  EXPECT_EQ(run.err, "english2velorin-lookup: standard output: cannot write: Bad file descriptor\n");
  EXPECT_EQ(run.exitStatus, 2);
  // Without a word argument the words of the closed standard input are asked for.
  plan.arguments = {"-r"};
  run = runProgram(box.dir, plan);
  EXPECT_EQ(run.err, "english2velorin-lookup: standard input: cannot read: Bad file descriptor\n");
  EXPECT_EQ(run.exitStatus, 2);
}

// The temporary file of the pairs beyond memory goes where TMPDIR says, as
// on a full file system there shows, and to /tmp when TMPDIR names nothing.
TEST_F(LookupReverse, TemporaryFileFollowsTmpdir) {
  ASSERT_TRUE(putDictionary(manySharedPairs("noun", 200000)));
  RunResult elsewhere = runCommand(box.dir, "env", {"TMPDIR=" + pathIn(box, "none"), E2V_LOOKUP_PROGRAM, "-r", "shared"});
  EXPECT_EQ(elsewhere.err, "");
  EXPECT_EQ(elsewhere.exitStatus, 0);
  EXPECT_EQ(std::count(elsewhere.out.begin(), elsewhere.out.end(), '\n'), 200000);
  const std::string why = mountSmallFileSystem(box);
  if (!why.empty()) GTEST_SKIP() << why;
  RunResult full = runCommand(box.dir, "env", {"TMPDIR=" + pathIn(box, "full"), E2V_LOOKUP_PROGRAM, "-r", "shared"});
  umount(pathIn(box, "full").c_str());
  EXPECT_EQ(full.err, "english2velorin-lookup: temporary file: cannot write: No space left on device\n");
  EXPECT_EQ(full.exitStatus, 2);
}

// ---- tokens of many MiB -----------------------------------------------------

// One run on a dictionary with a token of many MiB: the whole output, and
// memory that grows with the tokens the tool shows, never with one it only
// reads past.
struct HugeTokenCase {
  const char* name;
  Pieces dictionary;
  std::vector<std::string> args;
  Pieces out;
  int exitStatus;
  std::size_t largestToken;  // bytes of the largest token shown
};

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::size_t huge = 64 * MiB;

const std::vector<HugeTokenCase> hugeTokenCases = {
    {"hidden_item_in_a_batch", {{"# n\ncat ka\n"}, repeated('h', huge), {" zz\ndog to\n# #end\n"}},
     {"bird", "dog"}, {{"bird\t\t#end\ndog\tto\tn\n"}}, 1, 0},
    {"hidden_category_in_a_batch", {{"# "}, repeated('c', huge), {" a b\n# n\ncat ka\n# #end\n"}},
     {"bird", "cat"}, {{"bird\t\t#end\ncat\tka\tn\n"}}, 1, 0},
    {"result_shown_whole", {{"# n\ncat "}, repeated('r', huge), {"\ndog to\n# #end\n"}},
     {"cat", "dog"}, {{"cat\t"}, repeated('r', huge), {"\tn\ndog\tto\tn\n"}}, 0, huge},
    {"category_shown_whole", {{"# n\nox ka\n# "}, repeated('c', huge), {" cat ka\n# #end\n"}},
     {"cat"}, {{"cat\tka\t"}, repeated('c', huge), {"\n"}}, 0, huge},
    {"hidden_term_in_reverse", {{"# n\n"}, repeated('h', huge), {" ka\ncat to\n# #end\n"}},
     {"-r", "to"}, {{"to\tcat\tn\n"}}, 0, 0},
    {"hidden_result_in_reverse", {{"# n\ncat "}, repeated('r', huge), {"\ndog to\n# #end\n"}},
     {"-r", "to"}, {{"to\tdog\tn\n"}}, 0, 0},
    {"term_shown_whole_in_reverse", {{"# n\n"}, repeated('h', huge), {" ka\ncat to\n# #end\n"}},
     {"-r", "ka"}, {{"ka\t"}, repeated('h', huge), {"\tn\n"}}, 0, huge},
    {"hidden_item_in_suggestions", {{"# n\n"}, repeated('h', huge), {" ka\ncat to\n# #end\n"}},
     {"-s", "cab"}, {{"cab\t\t#end\tcat\n"}}, 1, 0},
};

class LookupHugeToken : public SandboxTestWithParam<HugeTokenCase> {};

TEST_P(LookupHugeToken, GivesExactLinesInMemoryForWhatIsShown) {
  const HugeTokenCase& c = GetParam();
  // A small run first: its peak is the baseline.
  ASSERT_TRUE(putDictionary(units));
  RunResult baseline = runTool(box, c.args);
  ASSERT_EQ(describeAbnormalEnd(baseline), "");

  ASSERT_TRUE(putDictionary(c.dictionary));
  RunResult run = runTool(box, c.args);
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_EQ(firstDifference(run.out, joinPieces(c.out)), "");
  // A shown token is held once as its answer and once more as the token
  // the last lookup leaves; nothing else large at all.
  const long allowanceKiB = static_cast<long>((2 * c.largestToken + 8 * MiB) / 1024);
  if (!underAddressSanitizer()) {
    EXPECT_LE(run.peakRssKiB, baseline.peakRssKiB + allowanceKiB) << "peak memory of the run";
  }
}

// Prints a case as its name in test reports.
void PrintTo(const HugeTokenCase& c, std::ostream* stream) { *stream << c.name; }

INSTANTIATE_TEST_SUITE_P(Lookup, LookupHugeToken, testing::ValuesIn(hugeTokenCases), NameOfCase());

using LookupMemory = SandboxTest;

// A result too large for memory under a limit of the address space is
// reported like a dictionary that cannot be read, not an abort.
TEST_F(LookupMemory, RunningOutIsReported) {
  if (underAddressSanitizer()) GTEST_SKIP() << "a limit of the address space cannot hold under AddressSanitizer";
  ASSERT_TRUE(putDictionary({{"# n\ncat "}, repeated('r', 96 * MiB), {"\n# #end\n"}}));
  RunResult run = runCommandUnderLimit(box.dir, E2V_LOOKUP_PROGRAM, {"cat"}, 64 * MiB);
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "english2velorin-lookup: units.dat: cannot read: Cannot allocate memory\n");
  EXPECT_EQ(run.exitStatus, 2);
}

using LookupSuggestions = SandboxTest;

// A long word asks for suggestions among the terms of a near length: the
// memory for that grows with the words, not with the length of the longest
// (a table by length would be tens of bytes per byte of it).
TEST_F(LookupSuggestions, LongWordTakesMemoryOfItsOwnSize) {
  ASSERT_TRUE(putDictionary(units));
  RunResult baseline = runTool(box, {"-s"}, "zzzz\n");
  ASSERT_EQ(describeAbnormalEnd(baseline), "");
  ASSERT_EQ(baseline.out, "zzzz\t\t#end\t\n");
  const std::size_t length = 32 * MiB;
  const std::string word(length, 'w');
  RunResult run = runTool(box, {"-s"}, word + "\n");
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(firstDifference(run.out, word + "\t\t#end\t\n"), "");
  // The word is held as read and once in the tool's table of words.
  const long allowanceKiB = static_cast<long>((3 * length + 8 * MiB) / 1024);
  if (!underAddressSanitizer()) {
    EXPECT_LE(run.peakRssKiB, baseline.peakRssKiB + allowanceKiB) << "peak memory of the run";
  }
}

// Suggestions against every term measured one by one: the up to five
// nearest distinct terms within two edits, ties in file order, for short
// words (found through their deletions) and long ones (measured against
// every term of a near length).
TEST_F(LookupSuggestions, AgreeWithEveryTermMeasured) {
  SeededRandom random{mixSeed(0x5e66u, 1)};
  auto makeWord = [&](std::size_t length) {
    std::string word;
    for (std::size_t i = 0; i < length; ++i) word += static_cast<char>('a' + pickBelow(random, 3));
    return word;
  };
  // Long words are a few edits away from one base, so that they are near
  // each other too.
  const std::string base = makeWord(26);
  auto makeTerm = [&]() {
    if (chance(random, 80)) return makeWord(1 + pickBelow(random, 7));
    std::string word = base;
    for (std::uint64_t edits = pickBelow(random, 4); edits > 0; --edits) {
      std::size_t at = pickBelow(random, word.size());
      switch (pickBelow(random, 3)) {
        case 0: word.erase(at, 1); break;
        case 1: word.insert(at, 1, 'a'); break;
        default: word[at] = 'c'; break;
      }
    }
    return word;
  };
  std::string bytes;
  std::vector<std::string> terms;
  std::set<std::string> tokens;
  for (int section = 0; section < 8; ++section) {
    bytes += "# c" + std::to_string(section) + "\n";
    for (int pair = 0; pair < 60; ++pair) {
      std::string term = makeTerm();
      std::string result = "r" + std::to_string(terms.size());
      bytes += term + " " + result + "\n";
      terms.push_back(term);
      tokens.insert(term);
      tokens.insert(result);
    }
  }
  bytes += "# #end\n";
  std::vector<std::string> words;
  std::string expected;
  while (words.size() < 60) {
    std::string word = makeTerm();
    if (tokens.count(word) != 0) continue;  // only words that are not found get suggestions
    words.push_back(word);
    std::vector<std::pair<std::size_t, std::string>> near;  // distance, term; in file order
    std::set<std::string> seen;
    for (const std::string& term : terms) {
      std::size_t d = countEdits(word, term, 2);
      if (d <= 2 && seen.insert(term).second) near.push_back({d, term});
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string field;
    for (std::size_t i = 0; i < near.size() && i < 5; ++i) field += (i ? "|" : "") + near[i].second;
    expected += word + "\t\t#end\t" + field + "\n";
  }
  ASSERT_TRUE(putDictionary(bytes));
  std::vector<std::string> args = {"-s"};
  args.insert(args.end(), words.begin(), words.end());
  RunResult run = runTool(box, args);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, expected);
}

}  // namespace
