// english2velorin-read end to end: the real program runs in a fresh
// directory on a small dictionary and texts, and its standard output,
// standard error and exit status are compared byte for byte; then the
// options, errors and exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "sandbox_test.h"

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

// Runs the reader with args in the sandbox, input on its standard input;
// returns what it produced.
RunResult runReader(const Sandbox& box, const std::vector<std::string>& args, const std::string& input = "") {
  return runCommand(box.dir, E2V_READ_PROGRAM, args, input);
}

// The hand cases' dictionary.  "go ra" is shadowed by "go mi", "zo" is a
// hint, "nu" only a prefix; "mi" has two glosses; "mi" and "mito" are a unit
// and a longer one it begins.
const std::string handUnits =
    "# article\n"
    "the ka\n"
    "a e\n"
    "# prefix\n"
    "not nu\n"
    "# verb\n"
    "go mi\n"
    "walk mito\n"
    "# noun\n"
    "house to\n"
    "thing mi\n"
    "go ra\n"
    "# disambiguation_of_entries\n"
    "bank zo\n"
    "# adjective\n"
    "hot \xc3\xa9\n"
    "raw \xffq\n"
    "quote q\"\\\x01\n"
    "# #end\n";

// Two units, the second twice the first: a word of n a's has the
// Fibonacci number F(n + 1) of parses.
const std::string aUnits = "# x\na a\naa aa\n# #end\n";

// Tells the decimal Fibonacci number F(n) (F(1) = F(2) = 1), by schoolbook
// addition of decimal strings; returns it.
std::string fibonacci(int n) {
  std::string a = "0", b = "1";  // F(0), F(1), least significant digit first
  for (int i = 0; i < n; ++i) {
    std::string sum;
    int carry = 0;
    for (std::size_t k = 0; k < std::max(a.size(), b.size()) || carry; ++k) {
      int d = carry + (k < a.size() ? a[k] - '0' : 0) + (k < b.size() ? b[k] - '0' : 0);
      sum += static_cast<char>('0' + d % 10);
      carry = d / 10;
    }
    a = b;
    b = sum;
  }
  return std::string(a.rbegin(), a.rend());
}

// Tells a decimal number less a small one; returns its digits.
std::string minus(std::string number, int small) {
  for (std::size_t k = number.size(); k-- > 0 && small;) {
    int d = number[k] - '0' - small % 10;
    small /= 10;
    if (d < 0) {
      d += 10;
      ++small;
    }
    number[k] = static_cast<char>('0' + d);
  }
  return number;
}

struct HandCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string out;
  int status;
  std::string dictionary = handUnits;
};

void PrintTo(const HandCase& c, std::ostream* stream) { *stream << c.name; }

const std::string longWord = std::string(MiB - 1, 'x');

const std::vector<HandCase> handCases = {
    {"one_parse", {}, "kato\n", "kato\n  kato: ka+to = the+house\n", 0},
    {"several_parses_first_shown_and_counted", {}, "kamito\n",
     "kamito\n  kamito: ka+mito = the+walk  (2 parses, -a lists them)\n", 0},
    {"all_parses_fewest_units_first", {"-a"}, "kamito\n",
     "kamito\n  kamito: ka+mito = the+walk\n  kamito: ka+mi+to = the+go+house\n", 0},
    {"no_parse_names_the_longest_parsing_prefix", {}, "kamix kato\n",
     "kamix kato\n  kamix: no parse; \"kami\" parses, the rest \"x\" from byte 5 does not\n"
     "  kato: ka+to = the+house\n",
     1},
    {"prefix_stands_first_only", {}, "nuto tonu\n",
     "nuto tonu\n  nuto: nu+to = not+house\n"
     "  tonu: no parse; \"to\" parses, the rest \"nu\" from byte 3 does not\n",
     1},
    {"shadowed_term_gives_no_unit", {}, "ra\n", "ra\n  ra: no parse; no unit begins it\n", 1},
    {"hint_is_no_unit", {}, "zo\n", "zo\n  zo: no parse; no unit begins it\n", 1},
    // The marker and a category of the same name are one term, which no
    // item equals: its lookup gives the token the reads leave, once.
    {"category_named_as_the_marker_is_one_gloss", {"-j"}, "#\n",
     "{\"line\": 1, \"word\": \"#\", \"parses\": [[{\"unit\": \"#\", \"glosses\": [{\"term\": \"#\", "
     "\"category\": \"#\"}]}]], \"more\": 0}\n",
     0, "# # "},
    {"empty_line_kept", {}, "ka\n\n  \nto", "ka\n  ka: ka = the\n\n\nto\n  to: to = house\n", 0},
    {"word_of_one_byte", {}, "e", "e\n  e: e = a\n", 0},
    {"bytes_from_0x80_up", {}, "\xc3\xa9\xffq\n", "\xc3\xa9\xffq\n  \xc3\xa9\xffq: \xc3\xa9+\xffq = hot+raw\n", 0},
    {"crlf_ends_a_line_and_the_cr_is_no_part_of_a_word", {}, "ka\r\nto\r\n\r\ne\r",
     "ka\n  ka: ka = the\nto\n  to: to = house\n\ne\n  e: e = a\n", 0},
    {"words_of_a_line_joined_by_one_blank", {}, "\tka   to \n", "ka to\n  ka: ka = the\n  to: to = house\n", 0},
    {"json_one_object_per_word", {"-j"}, "kamito\nnukax\n",
     "{\"line\": 1, \"word\": \"kamito\", \"parses\": [[{\"unit\": \"ka\", \"glosses\": [{\"term\": \"the\", "
     "\"category\": \"article\"}]}, {\"unit\": \"mito\", \"glosses\": [{\"term\": \"walk\", \"category\": "
     "\"verb\"}]}]], \"more\": 1}\n"
     "{\"line\": 2, \"word\": \"nukax\", \"parses\": [], \"longest\": 4, \"more\": 0}\n",
     1},
    {"json_all_parses_and_every_gloss_allowed_where_the_unit_stands", {"-j", "-a"}, "mi kami\n",
     "{\"line\": 1, \"word\": \"mi\", \"parses\": [[{\"unit\": \"mi\", \"glosses\": [{\"term\": \"go\", "
     "\"category\": \"verb\"}, {\"term\": \"thing\", \"category\": \"noun\"}]}]], \"more\": 0}\n"
     "{\"line\": 1, \"word\": \"kami\", \"parses\": [[{\"unit\": \"ka\", \"glosses\": [{\"term\": \"the\", "
     "\"category\": \"article\"}]}, {\"unit\": \"mi\", \"glosses\": [{\"term\": \"go\", \"category\": "
     "\"verb\"}, {\"term\": \"thing\", \"category\": \"noun\"}]}]], \"more\": 0}\n",
     0},
    {"json_prefix_gloss_only_at_the_start", {"-j"}, "nunu\n",
     "{\"line\": 1, \"word\": \"nunu\", \"parses\": [[{\"unit\": \"nu\", \"glosses\": [{\"term\": \"not\", "
     "\"category\": \"prefix\"}, {\"term\": \"no\", \"category\": \"other\"}]}, {\"unit\": \"nu\", "
     "\"glosses\": [{\"term\": \"no\", \"category\": \"other\"}]}]], \"more\": 0}\n",
     0, "# prefix\nnot nu\n# other\nno nu\n# #end\n"},
    {"json_escapes_quotes_controls_and_bytes_that_are_not_utf8", {"-j"}, "\xc3\xa9q\"\\\x01\xff\xc3\n",
     "{\"line\": 1, \"word\": \"\xc3\xa9q\\\"\\\\\\u0001\\udcff\\udcc3\", \"parses\": [], \"longest\": 6, "
     "\"more\": 0}\n",
     1},
    {"json_word_with_a_unit_of_quote_and_backslash", {"-j"}, "q\"\\\x01\n",
     "{\"line\": 1, \"word\": \"q\\\"\\\\\\u0001\", \"parses\": [[{\"unit\": \"q\\\"\\\\\\u0001\", \"glosses\": "
     "[{\"term\": \"quote\", \"category\": \"adjective\"}]}]], \"more\": 0}\n",
     0},
    {"order_of_parses_by_units_then_their_first_appearance", {"-a"}, "aaaa\n",
     "aaaa\n  aaaa: aa+aa = aa+aa\n  aaaa: a+a+aa = a+a+aa\n  aaaa: a+aa+a = a+aa+a\n"
     "  aaaa: aa+a+a = aa+a+a\n  aaaa: a+a+a+a = a+a+a+a\n",
     0, aUnits},
    {"first_parse_of_the_fewest_units_by_the_units_order", {}, "aaa\n",
     "aaa\n  aaa: a+aa = a+aa  (3 parses, -a lists them)\n", 0, aUnits},
    {"eighty_bytes_counted_exactly", {}, std::string(80, 'a'),
     std::string(80, 'a') + "\n  " + std::string(80, 'a') + ": aa" + [] {
       std::string s;
       for (int i = 1; i < 40; ++i) s += "+aa";
       return s + " = aa" + s;
     }() + "  (" + fibonacci(81) + " parses, -a lists them)\n",
     0, aUnits},
    {"line_of_one_mib_with_no_parse", {}, "kato " + longWord + "\n",
     "kato " + longWord + "\n  kato: ka+to = the+house\n  " + longWord + ": no parse; no unit begins it\n", 1},
    {"no_text_is_status_0", {}, " \n\n", "", 0},
    {"a_word_that_stands_again_shows_the_same_lines", {}, "kato kamito\nkamito kato kato\n",
     "kato kamito\n  kato: ka+to = the+house\n  kamito: ka+mito = the+walk  (2 parses, -a lists them)\n"
     "kamito kato kato\n  kamito: ka+mito = the+walk  (2 parses, -a lists them)\n"
     "  kato: ka+to = the+house\n  kato: ka+to = the+house\n",
     0},
    {"json_a_word_that_stands_again_gives_the_same_object_on_its_line", {"-j"}, "kamito nukax\nnukax kamito\n",
     [] {
       const std::string kamito =
           "\"word\": \"kamito\", \"parses\": [[{\"unit\": \"ka\", \"glosses\": [{\"term\": \"the\", "
           "\"category\": \"article\"}]}, {\"unit\": \"mito\", \"glosses\": [{\"term\": \"walk\", "
           "\"category\": \"verb\"}]}]], \"more\": 1}\n";
       const std::string nukax = "\"word\": \"nukax\", \"parses\": [], \"longest\": 4, \"more\": 0}\n";
       return "{\"line\": 1, " + kamito + "{\"line\": 1, " + nukax + "{\"line\": 2, " + nukax + "{\"line\": 2, " +
              kamito;
     }(),
     1},
};

class ReadHandCases : public SandboxTestWithParam<HandCase> {};

TEST_P(ReadHandCases, WholeOutput) {
  const HandCase& c = GetParam();
  ASSERT_TRUE(putDictionary(c.dictionary));
  RunResult run = runReader(box, c.args, c.input);
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(firstDifference(run.out, c.out), "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, c.status);
}

INSTANTIATE_TEST_SUITE_P(Read, ReadHandCases, ::testing::ValuesIn(handCases), NameOfCase());

using ReadLargeWords = SandboxTest;

// A word of a thousand a's has about 7e208 parses: the count is written in
// full, and the listing stops at 64.
TEST_F(ReadLargeWords, CountExactPastAnyIntegerListingCapped) {
  ASSERT_TRUE(putDictionary(aUnits));
  const std::string word(1000, 'a');
  RunResult run = runReader(box, {"-j", "-a"}, word);
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.exitStatus, 0);
  const std::string total = fibonacci(1001);
  ASSERT_EQ(total.size(), 209u);
  EXPECT_TRUE(run.out.ends_with("]], \"more\": " + minus(total, 64) + "}\n")) << run.out.substr(run.out.size() - 300);
  std::size_t parses = 0;
  for (std::size_t at = 0; (at = run.out.find("[{\"unit\"", at)) != std::string::npos; ++at) ++parses;
  EXPECT_EQ(parses, 64u);
}

// The first parse alone, as the default output gives, with the count of
// the rest exact on either side of 2^64 (92 a's have fib(93) parses, 93
// have fib(94), past it) and far past it.
TEST_F(ReadLargeWords, FirstParseAloneCountsExactly) {
  ASSERT_TRUE(putDictionary(aUnits));
  for (std::size_t length : {92, 93, 1000}) {
    const std::string word(length, 'a');
    RunResult run = runReader(box, {"-j"}, word);
    ASSERT_EQ(describeAbnormalEnd(run), "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.out.ends_with("]], \"more\": " + minus(fibonacci(static_cast<int>(length) + 1), 1) + "}\n"))
        << length << ": " << run.out.substr(run.out.size() - 100);
    std::size_t parses = 0;
    for (std::size_t at = 0; (at = run.out.find("[{\"unit\"", at)) != std::string::npos; ++at) ++parses;
    EXPECT_EQ(parses, 1u) << length;
  }
}

// For people, -a lists 64 parses of a word, one a line, then says how
// many more there are.
TEST_F(ReadLargeWords, AllParsesForPeopleStopAt64) {
  ASSERT_TRUE(putDictionary(aUnits));
  const std::string word(80, 'a');
  RunResult run = runReader(box, {"-a"}, word + "\n");
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.exitStatus, 0);
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < run.out.size(); at = end + 1) {
    end = run.out.find('\n', at);
    lines.push_back(run.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 66u);
  EXPECT_EQ(lines.front(), word);
  for (std::size_t i = 1; i <= 64; ++i) EXPECT_TRUE(lines[i].starts_with("  " + word + ": a")) << lines[i];
  EXPECT_EQ(lines.back(), "  " + word + ": " + minus(fibonacci(81), 64) + " more parses");
}

// A word of 1 MiB whose every prefix up to its last byte parses.
TEST_F(ReadLargeWords, MebibyteWordWithNoParseNamesItsLongestPrefix) {
  ASSERT_TRUE(putDictionary(handUnits));
  std::string word;
  while (word.size() < MiB - 1) word += "ka";
  word += 'x';
  RunResult run = runReader(box, {"-j"}, word);
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(firstDifference(run.out, "{\"line\": 1, \"word\": \"" + word + "\", \"parses\": [], \"longest\": " +
                                         std::to_string(word.size() - 1) + ", \"more\": 0}\n"),
            "");
}

// Line numbers stay right where the text is read in more than one block:
// a word cut by a block's edge, a CR LF that one edge parts, a lone CR
// and a word too long to be carried into the next block.  The text is
// built line by line, each word's line noted as it goes.
TEST_F(ReadLargeWords, LinesCountedAcrossTheBlocksTheTextIsReadIn) {
  ASSERT_TRUE(putDictionary(handUnits));
  constexpr std::size_t block = std::size_t{256} << 10;
  std::string text, expected;
  std::uint64_t line = 1;
  // The line ends each word is followed by, and how many lines each ends.
  const std::map<std::string, int> linesEnded = {{"", 0}, {"\n", 1}, {"\r\n", 1}, {"\r", 1}, {"\n\n", 2}};
  auto add = [&](const std::string& word, const std::string& shown, const std::string& end) {
    text += word;
    expected += "{\"line\": " + std::to_string(line) + ", \"word\": \"" + word + "\", " + shown + "}\n";
    text += end;
    line += linesEnded.at(end);
  };
  const std::string ka = "\"parses\": [[{\"unit\": \"ka\", \"glosses\": [{\"term\": \"the\", \"category\": "
                         "\"article\"}]}]], \"more\": 0";
  const std::string kae = "\"parses\": [[{\"unit\": \"ka\", \"glosses\": [{\"term\": \"the\", \"category\": "
                          "\"article\"}]}, {\"unit\": \"e\", \"glosses\": [{\"term\": \"a\", \"category\": "
                          "\"article\"}]}]], \"more\": 0";
  while (text.size() + 3 <= block) add("ka", ka, "\n");
  add("kae", kae, "\n");  // across the first edge
  while (text.size() + 4 < 2 * block) add("ka", ka, "\n");
  while (text.size() + 5 < 2 * block - 1) add("kae", kae, "\n");
  while (text.size() + 2 < 2 * block - 1) text += ' ';
  add("ka", ka, "\r\n");  // the edge between the CR and the LF
  ASSERT_EQ(text.substr(2 * block - 1, 2), "\r\n");
  add("ka", ka, "\r");
  add(std::string(100000, 'x'), "\"parses\": [], \"longest\": 0, \"more\": 0", "\n\n");
  add("ka", ka, "");
  RunResult run = runReader(box, {"-j"}, text);
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(firstDifference(run.out, expected), "");
}

// ---- options, exit statuses and error messages -------------------------------

const std::string usageStart = "Usage: english2velorin-read [-d FILE] [-a] [-j] [--] [FILE...]\n";
const std::string tryHelp = "Try 'english2velorin-read --help'.\n";
const std::string units = "# noun\ncat ka\ndog to\n# #end\n";

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string out;  // a usage text is only checked by its start
  std::string err;
  int status;
  std::string dictionary = units;
};

void PrintTo(const OptionCase& c, std::ostream* stream) { *stream << c.name; }

const std::vector<OptionCase> optionCases = {
    {"text_files_in_order_with_headings", {"a.txt", "-", "b.txt"}, "to",
     "==> a.txt <==\nka\n  ka: ka = cat\n\n==> standard input <==\nto\n  to: to = dog\n\n==> b.txt <==\n"
     "kato\n  kato: ka+to = cat+dog\n",
     "", 0},
    {"json_lines_count_within_each_file", {"-j", "b.txt", "a.txt"}, "",
     "{\"line\": 1, \"word\": \"kato\", \"parses\": [[{\"unit\": \"ka\", \"glosses\": [{\"term\": \"cat\", "
     "\"category\": \"noun\"}]}, {\"unit\": \"to\", \"glosses\": [{\"term\": \"dog\", \"category\": \"noun\"}]}]], "
     "\"more\": 0}\n"
     "{\"line\": 1, \"word\": \"ka\", \"parses\": [[{\"unit\": \"ka\", \"glosses\": [{\"term\": \"cat\", "
     "\"category\": \"noun\"}]}]], \"more\": 0}\n",
     "", 0},
    {"after_double_dash_a_dash_is_a_file", {"--", "-"}, "ka", "",
     "english2velorin-read: -: cannot read: No such file or directory\n", 2},
    {"dictionary_option_forms", {"-dother.dat", "--dictionary=other.dat", "--dictionary", "other.dat"}, "y",
     "y\n  y: y = x\n", "", 0},
    {"missing_dictionary_before_any_text", {"nothere.txt"}, "", "",
     "english2velorin-read: units.dat: cannot read: No such file or directory\n", 2, ""},
    {"missing_text", {"a.txt", "nothere.txt"}, "", "",
     "english2velorin-read: nothere.txt: cannot read: No such file or directory\n", 2},
    {"text_is_a_directory", {"."}, "", "", "english2velorin-read: .: cannot read: Is a directory\n", 2},
    {"dictionary_is_a_directory", {"-d", "."}, "ka", "", "english2velorin-read: .: cannot read: Is a directory\n",
     2},
    {"empty_dictionary_has_no_units", {}, "ka", "ka\n  ka: no parse; no unit begins it\n", "", 1, "\n"},
    {"help", {"--help"}, "", usageStart, "", 0},
    {"version", {"--version"}, "", "english2velorin-read 0.05\n", "", 0},
    {"unknown_option", {"-x"}, "", "", "english2velorin-read: unknown option -x\n" + tryHelp, 2},
    {"dictionary_option_without_file", {"-d"}, "", "",
     "english2velorin-read: option -d needs a file name\n" + tryHelp, 2},
    {"empty_dictionary_name", {"-d", ""}, "", "", "english2velorin-read: the dictionary's name is empty\n" + tryHelp,
     2},
};

class ReadOptions : public SandboxTestWithParam<OptionCase> {};

TEST_P(ReadOptions, OutputErrorAndStatus) {
  const OptionCase& c = GetParam();
  if (!c.dictionary.empty()) {
    ASSERT_TRUE(putDictionary(c.dictionary));
  }
  ASSERT_TRUE(putFile("other.dat", "# z\nx y\n# #end\n"));
  ASSERT_TRUE(putFile("a.txt", "ka\n"));
  ASSERT_TRUE(putFile("b.txt", "kato"));
  RunResult run = runReader(box, c.args, c.input);
  ASSERT_EQ(describeAbnormalEnd(run), "");
  if (c.out.ends_with(usageStart)) {
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
    EXPECT_NE(run.out.find("Exit status:"), std::string::npos);
  } else {
    EXPECT_EQ(run.out, c.out);
  }
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.exitStatus, c.status);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadOptions, ::testing::ValuesIn(optionCases), NameOfCase());

using ReadOutput = SandboxTest;

// Lines that cannot be written are an error, not a result.
TEST_F(ReadOutput, FullStandardOutputIsReported) {
  ASSERT_TRUE(putDictionary(units));
  RunResult run = runCommand(box.dir, E2V_READ_PROGRAM, {}, "ka", OutputKind::devFull);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.err, "english2velorin-read: standard output: cannot write: No space left on device\n");
}

// A standard input closed at start, or one that cannot be read, is an
// error, not an empty text.
TEST_F(ReadOutput, StandardInputThatFailsIsReported) {
  ASSERT_TRUE(putDictionary(units));
  for (auto [kind, reason] : {std::pair{InputKind::closed, "Bad file descriptor"},
                              std::pair{InputKind::directory, "Is a directory"}}) {
    RunPlan plan;
    plan.inputKind = kind;
    plan.program = E2V_READ_PROGRAM;
    RunResult run = runProgram(box.dir, plan);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("english2velorin-read: standard input: cannot read: ") + reason + "\n");
    EXPECT_EQ(run.exitStatus, 2);
  }
}

// The glosses take a second pass over the dictionary, which a FIFO cannot
// give: refused before any text is read, while the text may well be one.
TEST_F(ReadOutput, FifoDictionaryIsRefusedAFifoTextIsRead) {
  ASSERT_TRUE(putDictionary(units));
  ASSERT_EQ(mkfifo(pathIn(box, "d.fifo").c_str(), 0600), 0);
  RunResult dictionary = runCommand(
      box.dir, "sh", {"-c", "cat units.dat > d.fifo & exec \"$0\" -d d.fifo", E2V_READ_PROGRAM}, "kato");
  EXPECT_EQ(dictionary.out, "");
  EXPECT_EQ(dictionary.err, "english2velorin-read: d.fifo: cannot be read twice, as the glosses need: Illegal seek\n");
  EXPECT_EQ(dictionary.exitStatus, 2);
  ASSERT_TRUE(putFile("t.txt", "kato\n"));
  ASSERT_EQ(mkfifo(pathIn(box, "t.fifo").c_str(), 0600), 0);
  RunResult text =
      runCommand(box.dir, "sh", {"-c", "cat t.txt > t.fifo & exec \"$0\" t.fifo", E2V_READ_PROGRAM}, "");
  EXPECT_EQ(text.out, "kato\n  kato: ka+to = cat+dog\n");
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.exitStatus, 0);
}

}  // namespace
