// Compose mode's state machine on its own: each case sets the program-wide
// composition (text, group, word, subgroup, subgroup word, prefix and the
// three flags), runs a few steps (a placed result, "#w", "#g", the prompt)
// and compares the whole state afterwards and every byte the steps wrote
// to standard output.  The whole sessions are in compose_mode_test; here
// each placement rule and each end of a word or a group is reached from a
// state chosen for it, with the other fields holding text that a wrong
// rule would move or show.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "compose/compose.h"
#include "console/console.h"
#include "dictionary_generator.h"
#include "sandbox_test.h"

namespace {

// The composition as compose mode keeps it.
struct ComposeState {
  // Finished groups, one line each. A line keeps the blank that ended its last word, as in "ka to
  // \n", and a saved subgroup follows its group as a line of its own.
  std::string text = {};
  // The ended words of the current group, each followed by a blank, so that the word in progress
  // can be appended directly.
  std::string group = {};
  // Results are joined here without a separator, "mi" and "lo" giving "milo", until a word end
  // moves them to the group.
  std::string word = {};
  // Keeps its words after the subgroup is closed. A second subgroup of the same group adds to
  // them, and only the end of the group empties it.
  std::string subGroup = {};
  std::string subWord = {};
  // Holds the prefix and the ordinary results that came after it. It belongs to no particular
  // word: a group end leaves it alone, and it joins whichever word the next "#w" ends.
  std::string prefix = {};
  // While this is 1, ordinary results and word ends work on the subgroup fields, and the next "#g"
  // closes the subgroup instead of the group.
  int subGroupOpen = 0;
  // Set when a subgroup closes and cleared when the group ends. It can be 1 together with
  // subGroupOpen, when a second subgroup is opened in the same group.
  int subGroupSaved = 0;
  int prefixOpen = 0;
  // The defaulted comparison takes in every member, so a new field is compared at once. It must
  // still be added by hand to loadState, currentState and PrintTo.
  bool operator==(const ComposeState&) const = default;
};

// Googletest finds this overload through the argument's namespace and uses it when two states
// differ. The texts go through escapeBytes because many cases turn on a single blank or line end.
void PrintTo(const ComposeState& s, std::ostream* os) {
  *os << "{text " << escapeBytes(s.text, 200) << ", group " << escapeBytes(s.group, 200) << ", word "
      << escapeBytes(s.word, 200) << ", subGroup " << escapeBytes(s.subGroup, 200) << ", subWord "
      << escapeBytes(s.subWord, 200) << ", prefix " << escapeBytes(s.prefix, 200) << ", subGroupOpen "
      << s.subGroupOpen << ", subGroupSaved " << s.subGroupSaved << ", prefixOpen " << s.prefixOpen << "}";
}

// Overwrites all nine variables, so nothing of an earlier case shows through. The bare names are
// the program's own globals; an empty ComposeState resets the composition.
void loadState(const ComposeState& s) {
  text = s.text;
  group = s.group;
  word = s.word;
  subGroup = s.subGroup;
  subWord = s.subWord;
  prefix = s.prefix;
  subGroupOpen = s.subGroupOpen;
  subGroupSaved = s.subGroupSaved;
  prefixOpen = s.prefixOpen;
}

ComposeState currentState() {
  // The values are matched to the members by position. Two strings or two flags in the wrong order
  // would still compile, so the list must follow the declaration order of ComposeState.
  return {text, group, word, subGroup, subWord, prefix, subGroupOpen, subGroupSaved, prefixOpen};
}

// One thing the dialogue asks of compose mode.
struct Step {
  // Only a place step reads the two strings below; the other kinds leave them empty.
  enum Kind { place, endOfWord, endOfGroup, prompt } kind;
  std::string result = {};
  std::string category = {};
};

Step placed(const std::string& result, const std::string& category) { return {Step::place, result, category}; }
const Step wordEnd{Step::endOfWord};
const Step groupEnd{Step::endOfGroup};
const Step promptShown{Step::prompt};

// Calls the compose functions directly, with no dialogue around them. No prompt is therefore
// written between steps, and the expected outputs hold one only where a case asks for it with
// promptShown.
void run(const Step& step) {
  switch (step.kind) {
    case Step::place: placeResult(step.result, step.category); break;
    case Step::endOfWord: endWord(); break;
    case Step::endOfGroup: endGroup(); break;
    case Step::prompt: writeComposePrompt(); break;
  }
}

// Runs body with standard output going to a temporary file; returns the
// bytes that reached the file.
std::string standardOutputOf(const std::function<void()>& body) {
  // Bytes still buffered from before must leave now, or they would end up in the temporary file
  // and be counted as output of the body.
  std::fflush(stdout);
  std::FILE* file = std::tmpfile();
  // The body has not run in this case. The returned text matches no expected output, so the test
  // fails instead of passing unseen.
  if (file == nullptr) return "<no temporary file>";
  const int saved = dup(STDOUT_FILENO);
  // The switch is made on the descriptor, not on the stream, so it also catches output that is
  // written to the descriptor directly.
  dup2(fileno(file), STDOUT_FILENO);
  body();
  // This has to happen before the descriptor is switched back; output still held in a buffer would
  // otherwise go to the real standard output and be missing from the result.
  flushOutput();
  dup2(saved, STDOUT_FILENO);
  // Without this each case would leave one more descriptor open for the rest of the run.
  close(saved);
  std::string bytes;
  char chunk[4096];
  off_t at = 0;
  // The duplicated descriptor shares its file offset, which stands at the end after the writes.
  // Reading with pread at an offset of its own starts from byte 0 regardless. With 5000 bytes the
  // loop would take 4096, then 904, then end on 0; an error, returned as -1, ends it too.
  for (ssize_t n; (n = pread(fileno(file), chunk, sizeof chunk, at)) > 0; at += n) bytes.append(chunk, n);
  std::fclose(file);
  return bytes;
}

// Fields a case does not name are empty or 0, in both states. The state afterwards is written out
// in full and not as a difference, so text that should stay put must be repeated there.
struct ComposeCase {
  const char* name;
  ComposeState before;
  // All steps work on the same state, one after the other, and only the state after the last is
  // compared.
  std::vector<Step> steps;
  ComposeState after;
  std::string out;  // everything the steps write, in order
};

// Keeps failure reports short: the name is enough to find the case.
void PrintTo(const ComposeCase& c, std::ostream* os) { *os << c.name; }

// This and the next constant must stay above the table, which copies them while it is being
// initialised.
const std::string hint = "disambiguation_of_entries";
// Stands for any category without a rule of its own; such results go to the prefix, the subgroup's
// word or the main word, in that order of preference.
const std::string noun = "noun";

// A placed ordinary result or prefix shows text, group and word in one run: "ka \n", "to " and
// "milo" give "ka \nto milo\n". A pending prefix appears with "-EDIT-" before the word it will
// join, and an open subgroup adds an empty line and "SUB:" with its words. Subgroup results and
// hints show the main line alone. In the last case "ne" and "to" gather as "neto", "#w" makes the
// group "netoka ", and "#g" adds the empty word's blank and the line end, hence two blanks in
// "netoka  \n".
const std::vector<ComposeCase> composeCases = {
    // ---- placement by category ------------------------------------------
    {.name = "ordinary_result_joins_the_word",
     .before = {.text = "ka \n", .group = "to ", .word = "mi"},
     .steps = {placed("lo", noun)},
     .after = {.text = "ka \n", .group = "to ", .word = "milo"},
     .out = "ka \nto milo\n"},
    {.name = "ordinary_result_joins_the_pending_prefix_shown_before_the_word",
     .before = {.group = "ka ", .word = "to", .prefix = "ne", .prefixOpen = 1},
     .steps = {placed("mi", noun)},
     .after = {.group = "ka ", .word = "to", .prefix = "nemi", .prefixOpen = 1},
     .out = "ka nemi-EDIT-to\n"},
    {.name = "ordinary_result_joins_the_open_subgroups_word",
     .before = {.group = "ka ", .word = "su", .subGroup = "lo ", .subWord = "p", .subGroupOpen = 1},
     .steps = {placed("i", noun)},
     .after = {.group = "ka ", .word = "su", .subGroup = "lo ", .subWord = "pi", .subGroupOpen = 1},
     .out = "ka su\n\nSUB:lo pi\n"},
    {.name = "ordinary_result_in_a_subgroup_joins_the_pending_prefix",
     .before = {.group = "ka ", .word = "su", .subGroup = "lo ", .subWord = "pi", .prefix = "ne",
                .subGroupOpen = 1, .prefixOpen = 1},
     .steps = {placed("mi", noun)},
     .after = {.group = "ka ", .word = "su", .subGroup = "lo ", .subWord = "pi", .prefix = "nemi",
               .subGroupOpen = 1, .prefixOpen = 1},
     .out = "ka su\n\nSUB:lo nemi-EDIT-pi\n"},
    {.name = "prefix_opens_in_front_of_the_word",
     .before = {.group = "ka ", .word = "to"},
     .steps = {placed("ne", "prefix")},
     .after = {.group = "ka ", .word = "to", .prefix = "ne", .prefixOpen = 1},
     .out = "ka ne-EDIT-to\n"},
    {.name = "prefix_replaces_the_pending_prefix_and_what_it_gathered",
     .before = {.text = "lo \n", .word = "ka", .prefix = "nemi", .prefixOpen = 1},
     .steps = {placed("re", "prefix")},
     .after = {.text = "lo \n", .word = "ka", .prefix = "re", .prefixOpen = 1},
     .out = "lo \nre-EDIT-ka\n"},
    {.name = "prefix_in_a_subgroup_is_shown_before_the_subgroups_word",
     .before = {.group = "ka ", .word = "su", .subGroup = "lo ", .subWord = "pi", .subGroupOpen = 1},
     .steps = {placed("ne", "prefix")},
     .after = {.group = "ka ", .word = "su", .subGroup = "lo ", .subWord = "pi", .prefix = "ne",
               .subGroupOpen = 1, .prefixOpen = 1},
     .out = "ka su\n\nSUB:lo ne-EDIT-pi\n"},
    {.name = "subgroup_result_joins_the_word_and_opens_a_subgroup",
     .before = {.text = "mi \n", .group = "ka ", .word = "to"},
     .steps = {placed("su", "subgroup")},
     .after = {.text = "mi \n", .group = "ka ", .word = "tosu", .subGroupOpen = 1},
     .out = "mi \nka tosu\n"},
    {.name = "subgroup_result_goes_to_the_word_past_a_pending_prefix_not_shown",
     .before = {.word = "ka", .prefix = "ne", .prefixOpen = 1},
     .steps = {placed("su", "subgroup")},
     .after = {.word = "kasu", .prefix = "ne", .subGroupOpen = 1, .prefixOpen = 1},
     .out = "kasu\n"},
    {.name = "subgroup_result_in_an_open_subgroup_joins_the_main_word",
     .before = {.word = "su", .subGroup = "ra ", .subWord = "lo", .subGroupOpen = 1},
     .steps = {placed("su", "subgroup")},
     .after = {.word = "susu", .subGroup = "ra ", .subWord = "lo", .subGroupOpen = 1},
     .out = "susu\n"},
    {.name = "subgroup_opened_after_a_saved_one_adds_to_its_words",
     .before = {.word = "kasu", .subGroup = "lo ", .subGroupSaved = 1},
     .steps = {placed("su", "subgroup"), placed("pi", noun)},
     .after = {.word = "kasusu", .subGroup = "lo ", .subWord = "pi", .subGroupOpen = 1, .subGroupSaved = 1},
     .out = "kasusu\nkasusu\n\nSUB:lo pi\n"},
    {.name = "hint_is_shown_under_the_composition_and_not_placed",
     .before = {.text = "mi \n", .group = "ka ", .word = "to", .prefix = "ne", .prefixOpen = 1},
     .steps = {placed("shore|money", hint)},
     .after = {.text = "mi \n", .group = "ka ", .word = "to", .prefix = "ne", .prefixOpen = 1},
     .out = "mi \nka to\nshore|money\n"},
    {.name = "hint_in_an_open_subgroup_is_shown_under_the_main_line_only",
     .before = {.group = "ka ", .word = "su", .subGroup = "lo ", .subWord = "pi", .subGroupOpen = 1},
     .steps = {placed("shore|money", hint)},
     .after = {.group = "ka ", .word = "su", .subGroup = "lo ", .subWord = "pi", .subGroupOpen = 1},
     .out = "ka su\nshore|money\n"},
    // Only the three names themselves steer a result; anything near them
    // is an ordinary category.
    {.name = "categories_near_the_steering_names_are_ordinary",
     .before = {},
     .steps = {placed("ne", "prefixes"), placed("su", "Subgroup"), placed("ba", "disambiguation"),
               placed("re", " prefix"), placed("lo", "")},
     .after = {.word = "nesubarelo"},
     .out = "ne\nnesu\nnesuba\nnesubare\nnesubarelo\n"},

    // ---- "#w" ------------------------------------------------------------
    {.name = "word_end_adds_the_word_and_a_blank_to_the_group",
     .before = {.text = "mi \n", .group = "ka ", .word = "to"},
     .steps = {wordEnd},
     .after = {.text = "mi \n", .group = "ka to "},
     .out = ""},
    {.name = "word_end_puts_the_pending_prefix_in_front_of_the_word",
     .before = {.group = "ka ", .word = "to", .prefix = "nemi", .prefixOpen = 1},
     .steps = {wordEnd},
     .after = {.group = "ka nemito "},
     .out = ""},
    {.name = "word_end_in_a_subgroup_adds_to_the_subgroup",
     .before = {.group = "ka ", .word = "su", .subGroup = "lo ", .subWord = "pi", .subGroupOpen = 1},
     .steps = {wordEnd},
     .after = {.group = "ka ", .word = "su", .subGroup = "lo pi ", .subGroupOpen = 1},
     .out = ""},
    {.name = "word_end_in_a_subgroup_puts_the_prefix_in_front_of_its_word",
     .before = {.word = "su", .subGroup = "lo ", .subWord = "pi", .prefix = "ne", .subGroupOpen = 1,
                .prefixOpen = 1},
     .steps = {wordEnd},
     .after = {.word = "su", .subGroup = "lo nepi ", .subGroupOpen = 1},
     .out = ""},
    {.name = "word_end_of_an_empty_word_adds_a_blank",
     .before = {.group = "ka "},
     .steps = {wordEnd, wordEnd},
     .after = {.group = "ka   "},
     .out = ""},

    // ---- "#g" ------------------------------------------------------------
    {.name = "group_end_moves_the_group_and_its_word_as_a_line_to_text",
     .before = {.text = "mi \n", .group = "ka ", .word = "to"},
     .steps = {groupEnd},
     .after = {.text = "mi \nka to \n"},
     .out = ""},
    {.name = "group_end_writes_the_saved_subgroups_line_after_the_group",
     .before = {.text = "mi \n", .group = "ka ", .word = "su", .subGroup = "lo pi ", .subGroupSaved = 1},
     .steps = {groupEnd},
     .after = {.text = "mi \nka su \nlo pi \n"},
     .out = ""},
    {.name = "group_end_leaves_a_pending_prefix_pending",
     .before = {.group = "ka ", .word = "to", .prefix = "ne", .prefixOpen = 1},
     .steps = {groupEnd},
     .after = {.text = "ka to \n", .prefix = "ne", .prefixOpen = 1},
     .out = ""},
    {.name = "group_end_in_a_subgroup_saves_the_subgroup_only",
     .before = {.text = "mi \n", .group = "ka ", .word = "su", .subGroup = "lo ", .subWord = "pi",
                .subGroupOpen = 1},
     .steps = {groupEnd},
     .after = {.text = "mi \n", .group = "ka ", .word = "su", .subGroup = "lo pi ", .subGroupSaved = 1},
     .out = "SUBGRP SAVED\n"},
    {.name = "group_end_in_a_subgroup_leaves_a_pending_prefix_pending",
     .before = {.word = "su", .subWord = "lo", .prefix = "ne", .subGroupOpen = 1, .prefixOpen = 1},
     .steps = {groupEnd},
     .after = {.word = "su", .subGroup = "lo ", .prefix = "ne", .subGroupSaved = 1, .prefixOpen = 1},
     .out = "SUBGRP SAVED\n"},
    {.name = "second_subgroup_of_a_group_joins_the_saved_line",
     .before = {.word = "kasusu", .subGroup = "lo ", .subWord = "pi", .subGroupOpen = 1, .subGroupSaved = 1},
     .steps = {groupEnd, groupEnd},
     .after = {.text = "kasusu \nlo pi \n"},
     .out = "SUBGRP SAVED\n"},

    // ---- the prompt ------------------------------------------------------
    {.name = "prompt_without_subgroup_or_prefix",
     .before = {.word = "ka"},
     .steps = {promptShown},
     .after = {.word = "ka"},
     .out = "#w to end word; #g to end group>"},
    {.name = "prompt_in_a_subgroup",
     .before = {.subGroupOpen = 1},
     .steps = {promptShown},
     .after = {.subGroupOpen = 1},
     .out = "#w to end word; #g to end group - SUBGRP>"},
    {.name = "prompt_with_a_prefix_pending",
     .before = {.prefix = "ne", .prefixOpen = 1},
     .steps = {promptShown},
     .after = {.prefix = "ne", .prefixOpen = 1},
     .out = "#w to end word; #g to end group - PREFIX>"},
    {.name = "prompt_in_a_subgroup_with_a_prefix_pending",
     .before = {.prefix = "ne", .subGroupOpen = 1, .prefixOpen = 1},
     .steps = {promptShown},
     .after = {.prefix = "ne", .subGroupOpen = 1, .prefixOpen = 1},
     .out = "#w to end word; #g to end group - SUBGRP - PREFIX>"},
    {.name = "prompt_with_a_saved_subgroup_has_no_suffix",
     .before = {.subGroup = "lo ", .subGroupSaved = 1},
     .steps = {promptShown},
     .after = {.subGroup = "lo ", .subGroupSaved = 1},
     .out = "#w to end word; #g to end group>"},

    // ---- runs from the start: "cat which leaf #w pig #g #g rat" and
    // "cat not dog #w #g", as the dialogue drives them.
    {.name = "run_with_a_subgroup",
     .before = {},
     .steps = {placed("ka", noun), placed("su", "subgroup"), placed("lo", noun), wordEnd, placed("pi", noun),
               groupEnd, groupEnd, placed("ra", noun)},
     .after = {.text = "kasu \nlo pi \n", .word = "ra"},
     .out = "ka\nkasu\nkasu\n\nSUB:lo\nkasu\n\nSUB:lo pi\nSUBGRP SAVED\nkasu \nlo pi \nra\n"},
    {.name = "run_with_a_prefix_that_goes_before_results_placed_earlier",
     .before = {},
     .steps = {placed("ka", noun), placed("ne", "prefix"), placed("to", noun), wordEnd, groupEnd},
     .after = {.text = "netoka  \n"},
     .out = "ka\nne-EDIT-ka\nneto-EDIT-ka\n"},
};

class ComposeStep : public ::testing::TestWithParam<ComposeCase> {
 protected:
  void SetUp() override { prepareConsole(); }
  // The composition is global to the program, so it is emptied even after a failed case; other
  // tests in the same process then start from nothing.
  void TearDown() override { loadState({}); }
};

TEST_P(ComposeStep, LeavesStateAndWritesOutput) {
  const ComposeCase& c = GetParam();
  // Loaded before the capture begins, so the captured bytes come from the steps alone.
  loadState(c.before);
  // The lambda may hold references, since it runs to its end before standardOutputOf returns.
  const std::string out = standardOutputOf([&] {
    for (const Step& step : c.steps) run(step);
  });
  EXPECT_EQ(currentState(), c.after);
  // State and output are both expectations, so a broken rule shows its effect on each. The message
  // repeats the two outputs escaped, which makes a missing blank or line end visible.
  EXPECT_EQ(out, c.out) << "got " << escapeBytes(out, 400) << "\nwanted " << escapeBytes(c.out, 400);
  EXPECT_FALSE(outputFailed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ComposeStep, ::testing::ValuesIn(composeCases), NameOfCase());

}  // namespace
