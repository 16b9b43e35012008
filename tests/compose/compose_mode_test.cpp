// End-to-end sessions in compose mode: the whole standard output byte for
// byte, the exit status, and the composed text file the run leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "sandbox_test.h"

namespace {

// Results ka, to, mi, lo, pi, ra (ordinary), ne and re (prefixes), su
// (subgroup) and a hint.
const std::string units =
    "# noun\n"
    "cat ka\n"
    "dog to\n"
    "eye mi\n"
    "leaf lo\n"
    "pig pi\n"
    "rat ra\n"
    "# prefix\n"
    "not ne\n"
    "again re\n"
    "# subgroup\n"
    "which su\n"
    "# disambiguation_of_entries\n"
    "bank shore|money\n"
    "# #end\n";

// The length counts the whole name, 196 letters plus the 4 of ".txt". The same string goes into
// the input and into the expected file map, so a name cut short on the way would show up as a
// different file. It stands above the table because objects of one source file are initialised in
// order of definition, and the table reads it.
const std::string longName = std::string(196, 'x') + ".txt";  // 200 characters

// Each expected output is spelled as the dialogue runs: a prompt, then whatever the entry read
// there prints. P0 is the plain prompt, PP has a prefix pending, PS a subgroup open and PSP both.
// In the first case "cat" shows "ka", "#w" shows nothing, so two P0 follow each other, and "not"
// turns the next prompt into PP until "#w" ends the word. The file then holds "ka nemito" with two
// blanks: one from "#w", one from "#g" ending an empty word. Adding an entry to an input therefore
// always adds a prompt to the output.
const std::vector<SessionCase> composeCases = {
    // The two worked runs.  Between them they cover the placement rows
    // "subgroup", "prefix" outside a subgroup, and ordinary results with
    // neither flag, with a prefix and in a subgroup; the word ends with
    // neither flag, with a prefix and in a subgroup; and both group ends.
    {.name = "worked_run_with_a_prefix",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat #w dog not eye #w #g\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + P0 + "ka to\n" + P0 + "ka ne-EDIT-to\n" + PP +
            "ka nemi-EDIT-to\n" + PP + P0 + P0 + farewell,
     .files = {{"out.txt", "ka nemito  \n"}}},
    {.name = "worked_run_with_a_subgroup",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat which leaf #w pig #g #g rat\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + "kasu\n" + PS + "kasu\n\nSUB:lo\n" + PS + PS +
            "kasu\n\nSUB:lo pi\n" + PS + subgroupSaved + P0 + P0 + "kasu \nlo pi \nra\n" + P0 +
            farewell,
     .files = {{"out.txt", "kasu \nlo pi \nra"}}},

    // The remaining placement rows and word end.
    {.name = "hint_is_shown_under_the_composition_and_changes_nothing",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat bank dog\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + "ka\nshore|money\n" + P0 + "kato\n" + P0 + farewell,
     .files = {{"out.txt", "kato"}}},
    {.name = "prefix_in_a_subgroup_gathers_and_joins_the_subgroup_word",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat which not leaf #w #g\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + "kasu\n" + PS + "kasu\n\nSUB:ne-EDIT-\n" + PSP +
            "kasu\n\nSUB:nelo-EDIT-\n" + PSP + PS + subgroupSaved + P0 + farewell,
     .files = {{"out.txt", "kasu"}}},  // the saved subgroup never reached text

    // Edge cases of placement.
    {.name = "not_found_term_changes_nothing",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat horse dog\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + notFound + P0 + "kato\n" + P0 + farewell,
     .files = {{"out.txt", "kato"}}},
    {.name = "empty_words_are_ended_too",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\n#w #w cat\n#q\n",
     .out = composeStart + P0 + P0 + P0 + "  ka\n" + P0 + farewell,
     .files = {{"out.txt", "  ka"}}},
    {.name = "second_prefix_replaces_the_first",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\nnot eye again dog #w\n#q\n",
     .out = composeStart + P0 + "ne-EDIT-\n" + PP + "nemi-EDIT-\n" + PP + "re-EDIT-\n" + PP +
            "reto-EDIT-\n" + PP + P0 + farewell,
     .files = {{"out.txt", "reto "}}},
    {.name = "subgroup_result_in_an_open_subgroup_goes_to_the_main_word",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\nwhich leaf which pig\n#q\n",
     .out = composeStart + P0 + "su\n" + PS + "su\n\nSUB:lo\n" + PS + "susu\n" + PS +
            "susu\n\nSUB:lopi\n" + PS + farewell,
     .files = {{"out.txt", "susu"}}},
    {.name = "prefix_before_a_subgroup_joins_the_subgroup_word",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat not which leaf #w pig\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + "ne-EDIT-ka\n" + PP + "kasu\n" + PSP +
            "kasu\n\nSUB:nelo-EDIT-\n" + PSP + PS + "kasu\n\nSUB:nelo pi\n" + PS + farewell,
     .files = {{"out.txt", "kasu"}}},
    {.name = "two_subgroups_of_one_group_share_one_line",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat which leaf #g which pig #g #g\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + "kasu\n" + PS + "kasu\n\nSUB:lo\n" + PS + subgroupSaved +
            P0 + "kasusu\n" + PS + "kasusu\n\nSUB:lo pi\n" + PS + subgroupSaved + P0 + P0 + farewell,
     .files = {{"out.txt", "kasusu \nlo pi \n"}}},
    {.name = "prefix_survives_a_group_end",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat not dog #g eye #w\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + "ne-EDIT-ka\n" + PP + "neto-EDIT-ka\n" + PP + PP +
            "ka \nnetomi-EDIT-\n" + PP + P0 + farewell,
     .files = {{"out.txt", "ka \nnetomi "}}},
    {.name = "prefix_pending_when_a_subgroup_closes_joins_the_group_word",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat which not leaf #g eye #w #g\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + "kasu\n" + PS + "kasu\n\nSUB:ne-EDIT-\n" + PSP +
            "kasu\n\nSUB:nelo-EDIT-\n" + PSP + subgroupSaved + PP + "nelomi-EDIT-kasu\n" + PP + P0 +
            P0 + farewell,
     .files = {{"out.txt", "nelomikasu  \n \n"}}},
    {.name = "prompt_shows_all_four_suffixes",
     .dictionary = dictionaryOf(units),
     .input = "y\n#\nwhich not #g #w cat\n#q\n",
     .out = composeStart + P0 + "su\n" + PS + "su\n\nSUB:ne-EDIT-\n" + PSP + subgroupSaved + PP + P0 +
            "nesu ka\n" + P0 + farewell},
    {.name = "help_works_and_changes_nothing",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat #h dog\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + helpOutput() + P0 + "kato\n" + P0 + farewell,
     .files = {{"out.txt", "kato"}}},
    {.name = "quit_as_the_mode_answer_selects_compose_mode",
     .dictionary = dictionaryOf(units),
     .input = "#q\n#\n#q\n",
     .out = composeStart + P0 + farewell},

    // The composed text file.
    {.name = "hash_means_no_file",
     .dictionary = dictionaryOf(units),
     .input = "y\n#\ncat\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + farewell},
    {.name = "longer_name_beginning_with_hash_means_no_file",
     .dictionary = dictionaryOf(units),
     .input = "y\n#out.txt\ncat\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + farewell},
    {.name = "quit_at_once_creates_an_empty_file",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\n#q\n",
     .out = composeStart + P0 + farewell,
     .files = {{"out.txt", ""}}},
    {.name = "unfinished_group_is_the_unterminated_last_line",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat #w dog #g rat #w pig\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + P0 + "ka to\n" + P0 + P0 + "ka to \nra\n" + P0 + P0 +
            "ka to \nra pi\n" + P0 + farewell,
     .files = {{"out.txt", "ka to \nra pi"}}},
    {.name = "name_with_a_blank_leaves_the_rest_as_entries",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt cat dog\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + "kato\n" + P0 + farewell,
     .files = {{"out.txt", "kato"}}},
    {.name = "existing_file_is_overwritten",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + farewell,
     .files = {{"out.txt", "ka"}},
     .prepared = {{"out.txt", "an older and longer text\nof two lines\n"}}},
    {.name = "name_of_200_characters_is_used_whole",
     .dictionary = dictionaryOf(units),
     .input = "y\n" + longName + "\ncat\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + farewell,
     .files = {{longName, "ka"}}},
    {.name = "end_of_input_at_the_prompt_writes_the_file",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat",
     .out = composeStart + P0 + "ka\n" + P0 + farewell,
     .files = {{"out.txt", "ka"}}},
    {.name = "end_of_input_at_the_file_question_writes_no_file",
     .dictionary = dictionaryOf(units),
     .input = "y\n",
     .out = composeStart + farewell},

    // Failures of the composed text file and of the dictionary.
    {.name = "name_in_a_missing_directory_fails_at_quit",
     .dictionary = dictionaryOf(units),
     .input = "y\nnodir/out.txt\ncat\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + errorReport,
     .status = 1,
     .files = {{"out.txt.rescue-XXXXXX", "ka"}},
     .err = nameWarning("nodir/out.txt", "No such file or directory") +
            cannotWrite("nodir/out.txt", "No such file or directory") + rescuedIn("out.txt.rescue-XXXXXX")},
    {.name = "name_that_is_a_directory_fails_at_quit",
     .dictionary = dictionaryOf(units),
     .input = "y\noutdir\ncat\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + errorReport,
     .status = 1,
     .files = {{"outdir.rescue-XXXXXX", "ka"}},
     .directories = {"outdir"},
     .err = nameWarning("outdir", "Is a directory") + cannotWrite("outdir", "Is a directory") +
            rescuedIn("outdir.rescue-XXXXXX")},
    {.name = "full_disk_fails_at_quit",
     .dictionary = dictionaryOf(units),
     .input = "y\n/dev/full\ncat\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + errorReport,
     .status = 1,
     .files = {{"full.rescue-XXXXXX", "ka"}},
     .err = cannotWrite("/dev/full", "No space left on device") + rescuedIn("full.rescue-XXXXXX")},
    // Standard output as the name is written in place, not replaced.
    {.name = "standard_output_as_the_name_gets_the_text_before_the_farewell",
     .dictionary = dictionaryOf(units),
     .input = "y\n/dev/stdout\ncat #w dog\n#q\n",
     .out = composeStart + P0 + "ka\n" + P0 + P0 + "ka to\n" + P0 + "ka to" + farewell},
    {.name = "dictionary_removed_mid_composition_saves_the_composition_first",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat #w dog\n",
     .out = composeStart + P0 + "ka\n" + P0 + P0 + "ka to\n" + P0 + errorReport,
     .status = 1,
     .files = {{"out.txt", "ka to"}},
     .change = {.afterPrompts = 4, .marker = composeMarker, .removeDictionary = true,
                .restInput = "rat\n#q\n"},
     .err = cannotRead("units.dat", "No such file or directory") + sampleHint()},
};

// The fixture adds nothing, since a case carries its whole setting: dictionary, input, files
// prepared beforehand and changes made during the run. In the case that removes the dictionary,
// afterPrompts is 4 because the output up to the change holds four prompts, before "cat", "#w",
// "dog" and the entry still to come; the rest of the input, "rat" and "#q", is kept apart for
// after the change. Whoever edits the first input there must recount the prompts, or the removal
// comes at another point of the dialogue.
class ComposeSession : public testing::TestWithParam<SessionCase> {};

// One body serves all the cases, so a new session needs only a new row. A row that leaves out the
// status, error text or files relies on the defaults of SessionCase. The expected texts are exact,
// trailing blanks included: "ka to " and "ka to" are different files, the first after "#w" and the
// second with the word still open.
TEST_P(ComposeSession, WritesExactlyTheExpectedBytesAndFile) { checkSession(GetParam()); }

// NameOfCase supplies the last part of each test's name. Googletest accepts only letters, digits
// and underscores there and refuses duplicates within one instantiation, so the names in the table
// have to keep to that.
INSTANTIATE_TEST_SUITE_P(Compose, ComposeSession, testing::ValuesIn(composeCases), NameOfCase());

using ComposeOutput = SandboxTest;

// Standard output that cannot be written: the chosen file is still saved,
// the run ends by itself and reports failure through its exit status and
// on standard error.
TEST_F(ComposeOutput, UnwritableStandardOutputStillSavesTheFile) {
  // An assertion, not an expectation, because a session without its dictionary would say nothing
  // about standard output.
  ASSERT_TRUE(putDictionary(units));
  RunPlan plan;
  // The lines answer the mode question and the file question, then give two entries and quit. No
  // "#w" stands between "cat" and "dog", so "ka" and "to" join into one word, and no "#g" follows,
  // so the text gets neither a trailing blank nor a line end: the file must hold exactly "kato".
  plan.input = "y\nout.txt\ncat dog\n#q\n";
  // On Linux every write to /dev/full fails with "No space left on device", which gives a
  // repeatable output failure without filling a real disk. Only standard output is affected; the
  // composed text still goes to an ordinary file in the sandbox.
  plan.outputKind = OutputKind::devFull;
  RunResult result = runProgram(box.dir, plan);
  // The files are gathered after the program has ended, so the map shows what the run left behind
  // and not a state in between.
  std::map<std::string, std::string> files = readFilesIn(box);
  // The exit status means something only if the program ended by itself, so this check comes first
  // and stops the test. Comparing the description with an empty string, instead of testing a flag,
  // puts the reason into the failure message.
  ASSERT_EQ(describeAbnormalEnd(result), "");
  // Any status but 0 passes here, whereas the failing sessions in the table above ask for 1.
  EXPECT_NE(result.exitStatus, 0);
  // The comparison covers all of standard error, so the failure has to be reported once. A message
  // for each failed write, or a further one about the text file, would break the test.
  EXPECT_EQ(result.err, "english2velorin: standard output: cannot write: No space left on device\n");
  // The parentheses around the expected map are needed: the preprocessor would otherwise split the
  // macro argument at the commas inside the template arguments. Comparing the whole map also fails
  // the test when a further file, such as a rescue copy, is reported next to out.txt.
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"out.txt", "kato"}}));
}

}  // namespace
