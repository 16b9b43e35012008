// End-to-end sessions in plain mode: the real program, a dictionary, a typed
// session, and the whole standard output compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "sandbox_test.h"

namespace {

// Terms that look like commands.
const std::string commandLike =
    "# odd\n"
    "#Q qa\n"
    "#H ha\n"
    "#w wa\n"
    "#g ga\n"
    "# #end\n";

// Replaces sampleUnits in the middle of a run: "cat" now stands behind the
// twelve iterations of the start-up count, and is found all the same.
const std::string sampleUnitsEdited =
    "# noun\n"
    "a b c d e f g h i j k l m cat xx\n"
    "# #end\n";

// Each entry is one whole run: the files before it, the typed bytes and every byte expected back.
// P stands once before each word that is read, not once per line: "cat run dog" gives three
// answers, and a fourth P before #q. In the entries with .change, afterPrompts = 2 means the
// prompt before cat and the one after its answer, so the dictionary changes before restInput is
// read. Designated initializers must follow the order in which SessionCase declares its fields, so
// .err comes after .change. The strings defined above must stay above, since this table copies
// them during start-up.
const std::vector<SessionCase> plainCases = {
    {.name = "found_terms_show_result_and_category",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "n\ncat\nrun\n#q\n",
     .out = plainStart + P + "ka CAT:noun\n" + P + "mi CAT:verb\n" + P + farewell},
    {.name = "several_words_on_one_line_give_one_pass_each",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "n\ncat run dog\n#q\n",
     .out = plainStart + P + "ka CAT:noun\n" + P + "mi CAT:verb\n" + P + "to CAT:noun\n" + P + farewell},
    {.name = "unknown_term_gets_the_not_found_message",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "n\nhorse\n#q\n",
     .out = plainStart + P + notFound + P + farewell},
    {.name = "help_is_shown_and_the_dialogue_goes_on",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "n\n#h\ncat\n#q\n",
     .out = plainStart + P + helpOutput() + P + "ka CAT:noun\n" + P + farewell},
    {.name = "quit_ends_the_run_and_later_input_is_ignored",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "n\n#q\ncat\n",
     .out = plainStart + P + farewell},
    {.name = "end_of_input_at_the_prompt_acts_like_quit",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "n\ncat\n",
     .out = plainStart + P + "ka CAT:noun\n" + P + farewell},
    {.name = "last_typed_word_without_line_end_is_looked_up",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "n\ncat",
     .out = plainStart + P + "ka CAT:noun\n" + P + farewell},
    {.name = "end_of_input_at_the_mode_question_acts_like_quit",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "",
     .out = plainStart + farewell},
    {.name = "missing_dictionary_fails_before_the_mode_question",
     .dictionary = noDictionary(),
     .input = "n\ncat\n#q\n",
     .out = banner() + errorReport,
     .status = 1,
     .err = cannotRead("units.dat", "No such file or directory") + sampleHint()},
    {.name = "dictionary_that_is_a_directory_fails_at_start_up",
     .dictionary = dictionaryDirectory(),
     .input = "n\ncat\n#q\n",
     .out = banner() + errorReport,
     .status = 1,
     .err = cannotRead("units.dat", "Is a directory")},
    {.name = "dictionary_removed_between_lookups_ends_the_run",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "n\ncat\n",
     .out = plainStart + P + "ka CAT:noun\n" + P + errorReport,
     .status = 1,
     .change = {.afterPrompts = 2, .removeDictionary = true, .restInput = "dog\n#q\n"},
     .err = cannotRead("units.dat", "No such file or directory") + sampleHint()},
    {.name = "dictionary_edited_between_lookups_is_read_anew_and_whole",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "n\ncat\n",
     .out = plainStart + P + "ka CAT:noun\n" + P + "c CAT:noun\n" + P + "xx CAT:noun\n" + P + farewell,
     .change = {.afterPrompts = 2, .newDictionary = sampleUnitsEdited, .restInput = "b\ncat\n#q\n"}},
    {.name = "capital_commands_and_a_split_command_are_terms",
     .dictionary = dictionaryOf(commandLike),
     .input = "n\n#Q #H # q\n#q\n",
     .out = plainStart + P + "qa CAT:odd\n" + P + "ha CAT:odd\n" + P + notFound + P + notFound + P + farewell},
    {.name = "word_and_group_commands_are_terms_in_plain_mode",
     .dictionary = dictionaryOf(commandLike),
     .input = "n\n#w #g\n#q\n",
     .out = plainStart + P + "wa CAT:odd\n" + P + "ga CAT:odd\n" + P + farewell},
    {.name = "capital_n_selects_plain_mode",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "N\ncat\n#q\n",
     .out = plainStart + P + "ka CAT:noun\n" + P + farewell},
    {.name = "answer_no_selects_compose_mode",
     .dictionary = dictionaryOf(sampleUnits),
     .input = "no\n#\n#q\n",
     .out = composeStart + P0 + farewell},
    {.name = "items_before_the_first_header_keep_the_previous_category",
     .dictionary = dictionaryOf("cat ka\n# noun\ndog to\n# #end\n"),
     .input = "n\ncat dog cat\n#q\n",
     .out = plainStart + P + "ka CAT:\n" + P + "to CAT:noun\n" + P + "ka CAT:noun\n" + P + farewell},
    {.name = "empty_dictionary_finds_everything_with_empty_result",
     .dictionary = dictionaryOf(""),
     .input = "n\ncat horse\n#q\n",
     .out = plainStart + P + " CAT:\n" + P + " CAT:\n" + P + farewell},
    {.name = "last_dictionary_token_without_line_end_is_read",
     .dictionary = dictionaryOf("# noun\ncat ka\ndog"),
     .input = "n\ncat dog ka\n#q\n",
     .out = plainStart + P + "ka CAT:noun\n" + P + "dog CAT:noun\n" + P + "dog CAT:noun\n" + P + farewell},
};

// Holds no state and, unlike the SandboxTest fixtures, offers no box to the test body: everything
// a run needs comes from its SessionCase. It exists as a type of its own so that the table can be
// bound to it by name.
class PlainSession : public testing::TestWithParam<SessionCase> {};

// The body stays the same for every entry, so a new session needs only a new row in plainCases.
TEST_P(PlainSession, WritesExactlyTheExpectedBytes) { checkSession(GetParam()); }

// GoogleTest builds each full test name from Plain, the fixture, the test and what NameOfCase
// returns. Those returned names must be unique within the table and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Plain, PlainSession, testing::ValuesIn(plainCases), NameOfCase());

// The helpers must spell the fixed texts at the sizes the dialogue promises.
TEST(PlainTexts, HaveTheirDocumentedSizes) {
  // The sizes are written out as numbers because the session cases build their expected output
  // from these same helpers. If the program and a helper changed together, the sessions would
  // still pass, and only a fixed count would show it.
  EXPECT_EQ(helpText().size(), 445u);
  EXPECT_EQ(banner().size(), 3u * 80u + 1u);
  EXPECT_EQ(modeQuestion.size(), 50u);
  // The table puts P straight after notFound, while it adds a line end to results such as "ka
  // CAT:noun\n". All 55 bytes of the message therefore have to be in the constant itself.
  EXPECT_EQ(notFound.size(), 54u + 1u);
}

using PlainInput = SandboxTest;

// Standard input that is /dev/null ends the run at the mode question.
TEST_F(PlainInput, DevNullEndsTheRunAtTheModeQuestion) {
  // The dictionary has to be in place first: without it the run would fail with status 1 before
  // reaching the mode question.
  ASSERT_TRUE(putDictionary(sampleUnits));
  RunPlan plan;
  // The first read from /dev/null already reports the end of input, so the program gets no answer
  // to its question.
  plan.inputKind = InputKind::devNull;
  RunResult result = runProgram(box.dir, plan);
  // An empty description means that the run ended normally. ASSERT stops the test here otherwise,
  // as the output and exit status of a broken run would only mislead.
  ASSERT_EQ(describeAbnormalEnd(result), "");
  // No P appears because the run ends before the first prompt. These are the same bytes the table
  // expects for an empty .input.
  EXPECT_EQ(result.out, plainStart + farewell);
  // Running out of input counts as quitting, not as a failure, hence status 0 and nothing on
  // standard error.
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
}

}  // namespace
