// Hostile and broken input, end to end: odd bytes, CRLF line ends, empty
// and vanishing dictionaries, dictionaries changed behind the start-up
// count, unwritable output names, broken standard streams, and tokens and
// entries of 64 MiB.  Every run must end by itself with its documented
// output, exit status and files: nothing lost, nothing hanging.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "e2e.h"
#include "sandbox_test.h"

using namespace std::string_literals;

namespace {

// NUL bytes and bytes from 0x80 up inside tokens, a non-breaking space
// (0xC2 0xA0) among them, which separates nothing.
const std::string oddTerm = "cat\0"s;
const std::string oddUnit = "k\xc2\xa0" "a";
const std::string oddTerm2 = "\xff" "dog";
const std::string oddUnit2 = "\xe9t\xe9";
const std::string oddCategory = "n\0un"s;
const std::string oddBytes = "# " + oddCategory + "\n" + oddTerm + " " + oddUnit + "\n" + oddTerm2 + " " +
                             oddUnit2 + "\n# #end\n";

// The vocabulary of compose mode: ordinary units, a prefix, a subgroup opener.
const std::string composeUnits =
    "# noun\n"
    "cat ka\n"
    "dog to\n"
    "leaf lo\n"
    "# prefix\n"
    "not ne\n"
    "# subgroup\n"
    "which su\n"
    "# #end\n";

// sampleUnits with a further section before the closing header; its last
// two terms lie beyond the twelve iterations of the start-up count.
const std::string sampleUnitsGrown =
    "# noun\n"
    "cat ka\n"
    "dog to\n"
    "# verb\n"
    "run mi\n"
    "# more\n"
    "rat ra\n"
    "owl ow\n"
    "yak ya\n"
    "elk el\n"
    "# #end\n";

const std::vector<SessionCase> badInputCases = {
    // Bytes that are no text.
    {.name = "nul_and_high_bytes_in_dictionary_and_entries",
     .dictionary = dictionaryOf(oddBytes),
     .input = "n\n" + oddTerm + " " + oddTerm2 + " cat " + oddUnit + "\n#q\n",
     .out = plainStart + P + oddUnit + " CAT:" + oddCategory + "\n" + P + oddUnit2 + " CAT:" + oddCategory + "\n" +
            P + notFound + P + oddTerm2 + " CAT:" + oddCategory + "\n" + P + farewell},
    {.name = "nul_and_high_bytes_are_composed_into_the_file",
     .dictionary = dictionaryOf(oddBytes),
     .input = "y\nout.txt\n" + oddTerm + " " + oddTerm2 + " #w\n#q\n",
     .out = composeStart + P0 + oddUnit + "\n" + P0 + oddUnit + oddUnit2 + "\n" + P0 + P0 + farewell,
     .files = {{"out.txt", oddUnit + oddUnit2 + " "}}},
    {.name = "high_bytes_in_the_output_name_name_that_file",
     .dictionary = dictionaryOf(oddBytes),
     .input = "y\n" + oddUnit2 + ".txt\n" + oddTerm + "\n#q\n",
     .out = composeStart + P0 + oddUnit + "\n" + P0 + farewell,
     .files = {{oddUnit2 + ".txt", oddUnit}}},
    {.name = "nul_byte_in_the_output_name_is_an_invalid_name",
     .dictionary = dictionaryOf(oddBytes),
     .input = "y\nout\0.txt\n"s + oddTerm + "\n#q\n",
     .out = composeStart + P0 + oddUnit + "\n" + P0 + errorReport,
     .status = 1,
     .files = {{"out.rescue-XXXXXX", oddUnit}},
     .err = nameWarning("out\0.txt"s, "Invalid argument") + cannotWrite("out\0.txt"s, "Invalid argument") +
            rescuedIn("out.rescue-XXXXXX")},

    // CRLF line ends: the carriage return is whitespace like the line feed.
    {.name = "crlf_line_ends_in_dictionary_and_input",
     .dictionary = dictionaryOf("# noun\r\ncat ka\r\ndog to\r\n# #end\r\n"),
     .input = "n\r\ncat\r\ndog\r\nhorse\r\n#q\r\n",
     .out = plainStart + P + "ka CAT:noun\n" + P + "to CAT:noun\n" + P + notFound + P + farewell},
    {.name = "crlf_after_the_output_name_is_not_part_of_it",
     .dictionary = dictionaryOf("# noun\r\ncat ka\r\ndog to\r\n# #end\r\n"),
     .input = "y\r\nout.txt\r\ncat\r\n#w\r\ndog\r\n#q\r\n",
     .out = composeStart + P0 + "ka\n" + P0 + P0 + "ka to\n" + P0 + farewell,
     .files = {{"out.txt", "ka to"}}},

    // A dictionary without tokens: no iteration, every term "found" with the
    // empty result in the empty category.
    {.name = "whitespace_only_dictionary_composes_empty_results",
     .dictionary = dictionaryOf(" \t\r\n\v\f\n"),
     .input = "y\nout.txt\ncat #w dog\n#q\n",
     .out = composeStart + P0 + "\n" + P0 + P0 + " \n" + P0 + farewell,
     .files = {{"out.txt", " "}}},

    // The dictionary changed behind the start-up count of twelve tokens.
    {.name = "dictionary_cut_inside_a_token_between_lookups",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "n\ncat\n",
     .out = plainStart + P + "ka CAT:noun\n" + P + "do CAT:noun\n" + P + "do CAT:noun\n" + P + farewell,
     .change = {.afterPrompts = 2, .newDictionary = "# noun\ncat ka\ndo", .restInput = "run do\n#q\n"}},
    {.name = "dictionary_emptied_between_lookups_keeps_the_last_result",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "n\ncat\n",
     .out = plainStart + P + "ka CAT:noun\n" + P + "ka CAT:noun\n" + P + farewell,
     .change = {.afterPrompts = 2, .newDictionary = "", .restInput = "dog\n#q\n"}},
    // A dictionary that grew is scanned whole: the bound is the larger of
    // the start-up count and the tokens the file holds now.
    {.name = "dictionary_grown_between_lookups_is_scanned_whole",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "n\ncat\n",
     .out = plainStart + P + "ka CAT:noun\n" + P + "ra CAT:more\n" + P + "ow CAT:more\n" + P + "ya CAT:more\n" +
            P + "el CAT:more\n" + P + notFound + P + farewell,
     .change = {.afterPrompts = 2, .newDictionary = sampleUnitsGrown, .restInput = "rat owl yak elk bee\n#q\n"}},
    {.name = "dictionary_grown_from_one_section_finds_a_term_of_a_new_one",
     .dictionary = dictionaryOf("# noun house ka # #end\n"),
     .input = "n\nhouse\n",
     .out = plainStart + P + "ka CAT:noun\n" + P + "ne CAT:verb\n" + P + "su CAT:noun\n" + P + notFound + P +
            farewell,
     .change = {.afterPrompts = 2,
                .newDictionary = "# noun house ka water to fire su # verb go ne # #end\n",
                .restInput = "go fire sky\n#q\n"}},
    {.name = "dictionary_empty_at_start_up_and_filled_later",
     .dictionary = dictionaryOf(""),
     .input = "n\ncat\n",
     .out = plainStart + P + " CAT:\n" + P + "to CAT:noun\n" + P + "mi CAT:verb\n" + P + notFound + P + farewell,
     .change = {.afterPrompts = 2, .newDictionary = sampleUnits, .restInput = "dog run bee\n#q\n"}},

    // Output names that cannot be written.
    {.name = "full_disk_with_an_empty_composition_has_nothing_to_fail_on",
     .dictionary = dictionaryOf(composeUnits),
     .input = "y\n/dev/full\n#q\n",
     .out = composeStart + P0 + farewell},
    {.name = "directory_as_output_name_fails_even_when_empty",
     .dictionary = dictionaryOf(composeUnits),
     .input = "y\noutdir\n#q\n",
     .out = composeStart + P0 + errorReport,
     .status = 1,
     .files = {{"outdir.rescue-XXXXXX", ""}},
     .directories = {"outdir"},
     .err = nameWarning("outdir", "Is a directory") + cannotWrite("outdir", "Is a directory") +
            rescuedIn("outdir.rescue-XXXXXX")},
    {.name = "missing_directory_fails_at_end_of_input_as_at_quit",
     .dictionary = dictionaryOf(composeUnits),
     .input = "y\nnodir/out.txt\ncat",
     .out = composeStart + P0 + "ka\n" + P0 + errorReport,
     .status = 1,
     .files = {{"out.txt.rescue-XXXXXX", "ka"}},
     .err = nameWarning("nodir/out.txt", "No such file or directory") +
            cannotWrite("nodir/out.txt", "No such file or directory") + rescuedIn("out.txt.rescue-XXXXXX")},

    // End of input with a subgroup open and a prefix pending: neither is written.
    {.name = "end_of_input_with_open_subgroup_and_prefix_saves_the_main_line",
     .dictionary = dictionaryOf(composeUnits),
     .input = "y\nout.txt\ncat #w which not leaf",
     .out = composeStart + P0 + "ka\n" + P0 + P0 + "ka su\n" + PS + "ka su\n\nSUB:ne-EDIT-\n" + PSP +
            "ka su\n\nSUB:nelo-EDIT-\n" + PSP + farewell,
     .files = {{"out.txt", "ka su"}}},
};

class BadInputSession : public testing::TestWithParam<SessionCase> {};

TEST_P(BadInputSession, EndsWithTheDocumentedOutcome) { checkSession(GetParam()); }

INSTANTIATE_TEST_SUITE_P(BadInput, BadInputSession, testing::ValuesIn(badInputCases), NameOfCase());

using BadInputDictionary = SandboxTest;

// A dictionary that becomes a directory in the middle of a composition: the
// lookup's read fails, the composition so far is saved, then the error report.
TEST_F(BadInputDictionary, TurnedIntoADirectoryMidCompositionSavesTheComposition) {
  ASSERT_TRUE(putDictionary(composeUnits));
  RunPlan plan;
  plan.input = "y\nout.txt\ncat\n";
  plan.marker = composeMarker;
  plan.hookAfter = 2;
  plan.hook = [this] {
    removeFileIn(box, "units.dat");
    makeDirectoryIn(box, "units.dat");
  };
  plan.restInput = "dog\n#q\n";
  RunResult result = runProgram(box.dir, plan);
  std::map<std::string, std::string> files = readFilesIn(box);
  ASSERT_EQ(describeAbnormalEnd(result), "") << result.out;
  EXPECT_EQ(result.out, composeStart + P0 + "ka\n" + P0 + errorReport);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, cannotRead("units.dat", "Is a directory"));
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"out.txt", "ka"}}));
}

// ---- broken standard streams -------------------------------------------

// One run with a broken standard stream.
struct StreamCase {
  const char* name;
  std::string typed;
  InputKind input = InputKind::pipe;
  OutputKind output = OutputKind::pipe;
  std::size_t readerBytes = 0;
  std::string out = {};  // what standard output shows (pipe) or what the reader took
  int status = 0;
  std::map<std::string, std::string> files = {};
  std::string err = {};  // what standard error shows
};

const std::vector<StreamCase> streamCases = {
    {.name = "closed_output_in_plain_mode_fails_the_exit_status",
     .typed = "n\ncat dog\n#q\n",
     .output = OutputKind::closed,
     .status = 1,
     .err = "english2velorin: standard output: cannot write: Bad file descriptor\n"},
    {.name = "closed_output_in_compose_mode_still_saves_the_file",
     .typed = "y\nout.txt\ncat #w dog\n#q\n",
     .output = OutputKind::closed,
     .status = 1,
     .files = {{"out.txt", "ka to"}},
     .err = "english2velorin: standard output: cannot write: Bad file descriptor\n"},
    {.name = "full_output_in_plain_mode_fails_the_exit_status",
     .typed = "n\ncat dog\n#q\n",
     .output = OutputKind::devFull,
     .status = 1,
     .err = "english2velorin: standard output: cannot write: No space left on device\n"},
    {.name = "reader_gone_in_plain_mode_fails_the_exit_status",
     .typed = "n\ncat dog\n#q\n",
     .output = OutputKind::quittingReader,
     .readerBytes = 10,
     .out = banner().substr(0, 10),
     .status = 1},
    {.name = "reader_gone_in_compose_mode_still_saves_the_file",
     .typed = "y\nout.txt\ncat #w dog\n",
     .output = OutputKind::quittingReader,
     .readerBytes = 10,
     .out = banner().substr(0, 10),
     .status = 1,
     .files = {{"out.txt", "ka to"}}},
    // A failed standard input ends the dialogue in order, the composition
    // saved, but is no success.
    {.name = "closed_input_ends_the_run_and_fails_the_exit_status",
     .typed = "",
     .input = InputKind::closed,
     .out = plainStart + farewell,
     .status = 1,
     .err = "english2velorin: standard input: cannot read: Bad file descriptor\n"},
    {.name = "unreadable_input_ends_the_run_and_fails_the_exit_status",
     .typed = "",
     .input = InputKind::directory,
     .out = plainStart + farewell,
     .status = 1,
     .err = "english2velorin: standard input: cannot read: Is a directory\n"},
};

class BrokenStream : public SandboxTestWithParam<StreamCase> {};

TEST_P(BrokenStream, EndsInOrderWithItsExitStatus) {
  const StreamCase& c = GetParam();
  ASSERT_TRUE(putDictionary(composeUnits));
  RunPlan plan;
  plan.input = c.typed;
  plan.inputKind = c.input;
  plan.outputKind = c.output;
  plan.readerBytes = c.readerBytes;
  plan.timeoutSeconds = 60;
  RunResult run = runProgram(box.dir, plan);
  std::map<std::string, std::string> files = readFilesIn(box);
  ASSERT_EQ(describeAbnormalEnd(run), "") << "standard output so far:\n" << run.out;
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.exitStatus, c.status);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(files, c.files);
}

// Prints a case as its name in test reports.
void PrintTo(const StreamCase& c, std::ostream* stream) { *stream << c.name; }

INSTANTIATE_TEST_SUITE_P(BadInput, BrokenStream, testing::ValuesIn(streamCases), NameOfCase());

// ---- tokens and entries of 64 MiB ----------------------------------------

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::size_t huge = 64 * MiB;

// One run with a very large token or entry.  The peak memory of the run may
// exceed that of a small run only by a few copies of the largest token: the
// program holds it in the entry, the result, the reader's side buffer and
// the composed word, and a string that grows briefly holds it twice.
struct HugeCase {
  const char* name;
  Pieces dictionary;
  Pieces typed;
  Pieces out;
  std::map<std::string, Pieces> files = {};
  std::size_t largestToken = huge;
};

const Piece hugeTerm = repeated('a', huge);
const Piece hugeResult = repeated('r', huge);

const std::vector<HugeCase> hugeCases = {
    {.name = "huge_dictionary_term_is_found",
     .dictionary = {{"# n\n"}, hugeTerm, {" ka\n# #end\n"}},
     .typed = {{"n\n"}, hugeTerm, {"\n#q\n"}},
     .out = {{plainStart + P + "ka CAT:n\n" + P + farewell}}},
    {.name = "huge_typed_entry_differing_in_its_last_byte_is_not_found",
     .dictionary = {{"# n\n"}, hugeTerm, {" ka\n# #end\n"}},
     .typed = {{"n\n"}, repeated('a', huge - 1), {"b\n#q\n"}},
     .out = {{plainStart + P + notFound + P + farewell}}},
    {.name = "huge_result_is_shown_whole",
     .dictionary = {{"# n\ncat "}, hugeResult, {"\ndog to\n# #end\n"}},
     .typed = {{"n\ncat dog\n#q\n"}},
     .out = {{plainStart + P}, hugeResult, {" CAT:n\n" + P + "to CAT:n\n" + P + farewell}}},
    {.name = "huge_result_is_composed_whole_into_the_file",
     .dictionary = {{"# n\ncat "}, hugeResult, {"\ndog to\n# #end\n"}},
     .typed = {{"y\nout.txt\ncat #w\n#q\n"}},
     .out = {{composeStart + P0}, hugeResult, {"\n" + P0 + P0 + farewell}},
     .files = {{"out.txt", {hugeResult, {" "}}}}},
    // A file more than twenty times larger than its longest token.
    {.name = "memory_follows_the_longest_token_not_the_file",
     .dictionary = {{"# n\n"}, {"xy zw\n", 30 * MiB}, {"cat "}, repeated('r', 8 * MiB), {"\n# #end\n"}},
     .typed = {{"n\ncat horse\n#q\n"}},
     .out = {{plainStart + P}, repeated('r', 8 * MiB), {" CAT:n\n" + P + notFound + P + farewell}},
     .largestToken = 8 * MiB},
    // Tokens that never become visible are streamed, never held: not an item
    // that is only compared, nor a category that a later header replaces.
    {.name = "hidden_huge_item_is_not_held",
     .dictionary = {{"# n\ncat ka\n"}, repeated('h', huge), {" zz\ndog to\n# #end\n"}},
     .typed = {{"n\nbird dog\n#q\n"}},
     .out = {{plainStart + P + notFound + P + "to CAT:n\n" + P + farewell}},
     .largestToken = 0},
    {.name = "hidden_huge_category_is_not_held",
     .dictionary = {{"# "}, repeated('c', huge), {" a b\n# n\ncat ka\n# #end\n"}},
     .typed = {{"n\nbird cat\n#q\n"}},
     .out = {{plainStart + P + notFound + P + "ka CAT:n\n" + P + farewell}},
     .largestToken = 0},
};

class HugeToken : public SandboxTestWithParam<HugeCase> {};

TEST_P(HugeToken, GivesExactResultsInMemoryProportionalToTheToken) {
  const HugeCase& c = GetParam();

  // A small run first, in the same state of this process: its peak is the baseline.
  ASSERT_TRUE(putDictionary(sampleUnits));
  RunPlan small;
  small.input = "n\ncat\n#q\n";
  small.timeoutSeconds = 60;
  RunResult baseline = runProgram(box.dir, small);
  ASSERT_EQ(baseline.exitStatus, 0);

  ASSERT_TRUE(putDictionary(c.dictionary));
  RunPlan plan;
  plan.input = joinPieces(c.typed);
  plan.timeoutSeconds = 60;
  plan.outputLimit = 2 * huge;  // every expected output is below 64 MiB and a few prompts
  RunResult run = runProgram(box.dir, plan);
  struct stat dictionaryStat {};
  stat(pathIn(box, "units.dat").c_str(), &dictionaryStat);
  std::map<std::string, std::string> files = readFilesIn(box);

  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(firstDifference(run.out, joinPieces(c.out)), "") << "standard output";
  ASSERT_EQ(files.size(), c.files.size());
  for (const auto& [name, pieces] : c.files)
    EXPECT_EQ(firstDifference(files[name], joinPieces(pieces)), "") << "file " << name;

  // Nothing large held at all: less than 8 MiB above the small run.
  long allowanceKiB = c.largestToken == 0 ? 8 * 1024 : static_cast<long>(6 * c.largestToken / 1024) + 16 * 1024;
  if (underAddressSanitizer()) {
    std::printf("peak memory %ld KiB (baseline %ld KiB) not checked under AddressSanitizer\n", run.peakRssKiB,
                baseline.peakRssKiB);
  } else {
    EXPECT_LE(run.peakRssKiB, baseline.peakRssKiB + allowanceKiB)
        << "peak memory of the run, for a dictionary of " << dictionaryStat.st_size << " bytes";
  }
}

// Prints a case as its name in test reports.
void PrintTo(const HugeCase& c, std::ostream* stream) { *stream << c.name; }

INSTANTIATE_TEST_SUITE_P(BadInput, HugeToken, testing::ValuesIn(hugeCases), NameOfCase());

// ---- running out of memory -------------------------------------------------

// One run under a limit of the address space (ulimit -v) that a typed word
// outgrows: the run ends like a failed lookup, with the composition so far
// in the chosen file, the error report and status 1, and one line on
// standard error.
struct MemoryCase {
  const char* name;
  std::string before;  // typed before the word too large for memory
  std::string out;
  std::map<std::string, std::string> files = {};
};

constexpr std::size_t memoryLimit = 64 * MiB;  // the program starts in about 6 MiB
const std::string tooLargeWord(96 * MiB, 'w');

const std::vector<MemoryCase> memoryCases = {
    {.name = "compose_mode_saves_the_composition_then_reports",
     .before = "y\nout.txt\ncat #w dog\n",
     .out = composeStart + P0 + "ka\n" + P0 + P0 + "ka to\n" + P0 + errorReport,
     .files = {{"out.txt", "ka to"}}},
    {.name = "plain_mode_reports",
     .before = "n\ncat\n",
     .out = plainStart + P + "ka CAT:noun\n" + P + errorReport},
    {.name = "file_name_too_large_for_memory_writes_no_file",
     .before = "y\n",
     .out = composeStart + errorReport},
};

class MemoryLimit : public SandboxTestWithParam<MemoryCase> {};

TEST_P(MemoryLimit, EndsLikeAFailedLookup) {
  // AddressSanitizer reserves terabytes of shadow address space at start.
  if (underAddressSanitizer()) GTEST_SKIP() << "a limit of the address space cannot hold under AddressSanitizer";
  const MemoryCase& c = GetParam();
  ASSERT_TRUE(putDictionary(composeUnits));
  RunPlan plan;
  plan.input = c.before + tooLargeWord + "\n#q\n";
  plan.addressSpaceLimit = memoryLimit;
  plan.timeoutSeconds = 60;
  RunResult run = runProgram(box.dir, plan);
  std::map<std::string, std::string> files = readFilesIn(box);
  ASSERT_EQ(describeAbnormalEnd(run), "") << "standard output so far:\n" << run.out << "\nstandard error:\n" << run.err;
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "english2velorin: Cannot allocate memory\n");
  EXPECT_EQ(files, c.files);
}

// Prints a case as its name in test reports.
void PrintTo(const MemoryCase& c, std::ostream* stream) { *stream << c.name; }

INSTANTIATE_TEST_SUITE_P(BadInput, MemoryLimit, testing::ValuesIn(memoryCases), NameOfCase());

}  // namespace
