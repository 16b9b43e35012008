// The dictionary checker, end to end: the real english2velorin-check runs in
// a fresh directory on a small dictionary, and its standard output, standard
// error and exit status are compared byte for byte.  Also: the shipped
// dictionary is clean, the checker's claims match what the translator then
// does, and every manual page carries the version and passes the
// formatters' lint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "dictionary_generator.h"
#include "e2e.h"
#include "sandbox_test.h"
#include "scan/token_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// ---- running a program -----------------------------------------------------

// Runs the checker with args in the sandbox, standard output as output
// says; returns what it produced.
RunResult runCheck(const Sandbox& box, const std::vector<std::string>& args, OutputKind output = OutputKind::pipe) {
  return runCommand(box.dir, E2V_CHECK_PROGRAM, args, "", output);
}

// Tells whether a program is on the PATH; returns true if it is.
bool haveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// ---- the expected findings -------------------------------------------------
//
// The message texts, put together from named pieces so that each table row
// only gives what was worked out by hand from the dictionary: the line, the
// names and the counts.

// A finding line for the file units.dat; returns the line with its line end.
std::string finding(int line, const std::string& severity, const std::string& message) {
  return "units.dat:" + std::to_string(line) + ": " + severity + ": " + message + "\n";
}

// The error for a file whose last header is not "#end"; returns the line.
std::string noEnd(int line, const std::string& result, const std::string& category) {
  return finding(line, "error",
                 "the file does not end with the header \"# #end\", so a term that is not in the "
                 "dictionary is reported as found: plain mode shows \"" + result +
                     "\" as its result in the category \"" + category +
                     "\"; end the file with the header \"# #end\"");
}

// The error for a file with items but no header at all; returns the line.
std::string noHeaderNoEnd(int line, const std::string& result) {
  return finding(line, "error",
                 "the file does not end with the header \"# #end\", so a term that is not in the "
                 "dictionary is reported as found: it has no header at all, and plain mode shows \"" +
                     result + "\" as its result in the category of the previous lookup; put the "
                     "items under headers and end the file with the header \"# #end\"");
}

// The error for an empty file; returns the line.
std::string emptyFile() {
  return finding(1, "error",
                 "the file is empty, so every term typed is reported as found, with an empty "
                 "result and an empty category; write its sections and end it with the header "
                 "\"# #end\"");
}

// The error for a section without items that hides the header "# hidden"; returns the line.
std::string emptySection(int line, const std::string& section, const std::string& hidden) {
  std::string s = "\"" + section + "\"";
  std::string body =
      hidden == "#end"
          ? "the header \"# #end\" after it as two items of " + s +
                ": the category \"#end\" is never reached, and every term that is not in the "
                "dictionary is reported as found in " + s
          : "the header \"# " + hidden + "\" after it as two items of " + s +
                ", and the terms after that header are found in " + s;
  return finding(line, "error", "section " + s + " has no items, so the translator reads " + body +
                                    "; give " + s + " its pairs or remove its header");
}

// The error for a section with an odd number of items; returns the line.
std::string oddSection(int line, const std::string& section, int items) {
  return finding(line, "error",
                 "section \"" + section + "\" has an odd number of items (" + std::to_string(items) +
                     "), so a term has no result of its own: the translator shows the token after "
                     "it (the next term, or the \"#\" of the next header) as its result and the "
                     "pairs after it are shifted; add the missing result or remove the extra item");
}

// The warning for items before the first header; returns the line.
std::string beforeFirstHeader(int line) {
  return finding(line, "warning",
                 "items before the first header belong to no section: a term found here is shown "
                 "with the category of the previous lookup (an empty one on the first lookup); put "
                 "a header \"# CATEGORY\" above them");
}

// The warning for items after a "#end" header; returns the line.
std::string afterEnd(int line) {
  return finding(line, "warning",
                 "items after the header \"# #end\" are never found: the translator stops there in "
                 "the category \"#end\" and says the term was not in the database; move them above "
                 "that header");
}

// The warning for a duplicate term; shown is the term as quoted; returns the line.
std::string duplicate(int line, const std::string& shown, int first) {
  return finding(line, "warning",
                 "duplicate term " + shown + " (first at line " + std::to_string(first) +
                     "): the translator stops at the first one, so this entry is never reached; "
                     "remove one of them");
}

// The warning for a term equal to an earlier result; returns the line.
std::string shadowed(int line, const std::string& term, int resultLine) {
  return finding(line, "warning",
                 "term \"" + term + "\" equals the result at line " + std::to_string(resultLine) +
                     ", which the translator compares first: typing it shows the token after that "
                     "result instead of this entry's result; rename the result or the term");
}

// The warning for a near miss of a compose-mode category; returns the line.
std::string nearCategory(int line, const std::string& name, const std::string& special) {
  std::string lost =
      special == "prefix"     ? "its results are joined to the word instead of opening a prefix"
      : special == "subgroup" ? "its results do not open a subgroup"
                              : "its hints are added to the composition instead of being shown "
                                "under it";
  return finding(line, "warning",
                 "category \"" + name + "\" is not \"" + special +
                     "\", so compose mode treats it as an ordinary category and " + lost +
                     "; write the name exactly \"" + special + "\" if that is what you meant");
}

// The error for a byte-order mark in front of the first token; effect is
// what it does to that token; returns the line.
std::string byteOrderMark(const std::string& effect) {
  return finding(1, "error",
                 "the file begins with a UTF-8 byte-order mark (the bytes EF BB BF), which the "
                 "translator reads as part of the first token" + effect +
                     "; save the file without a byte-order mark");
}
const std::string markHidesHeader =
    ": the first header marker is then an ordinary item, and the first section's items are found "
    "with the category of the previous lookup (an empty one on the first lookup)";

// What a byte hidden in a token does, by what the token is ("term",
// "result" or "category"); returns the words.
std::string hiddenEffect(const std::string& use) {
  return use == "term"     ? "so typing the term as it looks never finds it"
         : use == "result" ? "so the result is shown, and composed, with it unseen"
                           : "so the category is shown with it unseen and compose mode never takes "
                             "it for a name it looks like";
}

// The warning for a control byte in a token; use is what the token is,
// shown the token as quoted, byte the byte as \xNN; returns the line.
std::string controlByte(int line, const std::string& use, const std::string& shown, const std::string& byte) {
  return finding(line, "warning",
                 use + " " + shown + " holds the control byte " + byte +
                     ", which no one can type and a terminal shows as nothing, " + hiddenEffect(use) +
                     "; remove it");
}

// The warning for an invisible character in a token; character is how the
// message names it, with its code point and bytes, looks what it looks
// like; returns the line.
std::string invisible(int line, const std::string& use, const std::string& shown, const std::string& character,
                      const std::string& looks) {
  return finding(line, "warning",
                 use + " " + shown + " holds " + character + ", which " + looks + ", " + hiddenEffect(use) +
                     "; remove it");
}
const std::string noBreakSpace = "a no-break space (U+00A0, the bytes \\xc2\\xa0)";
const std::string zeroWidthSpace = "a zero-width space (U+200B, the bytes \\xe2\\x80\\x8b)";
const std::string likeABlank = "looks like a blank";
const std::string likeNothing = "shows as nothing";

// The warning that the file ends lines with a carriage return alone, at
// the first line so ended; returns the line.
std::string crLineEnds(int line) {
  return finding(line, "warning",
                 "the file uses CR line ends, the first at the end of this line: the translator reads "
                 "a carriage return as a blank, so nothing changes for it, but tools that end lines "
                 "only at line feeds see fewer lines; these findings count a CR, an LF or a CRLF as "
                 "one line end");
}

// The warning for a term the dialogue takes as a command: in both modes
// when inPlainMode, else in compose mode only; effect is what typing it
// does; returns the line.
std::string commandTerm(int line, const std::string& term, bool inPlainMode, const std::string& effect) {
  return finding(line, "warning",
                 "term \"" + term + "\" is never looked up" +
                     (inPlainMode ? ": typing it, in plain and compose mode alike, "
                                  : " in compose mode: typing it there ") +
                     effect + (inPlainMode ? "" : " (plain mode looks it up)") + "; rename the term");
}
const std::string quits = "quits the dialogue";
const std::string showsHelp = "shows the help";
const std::string endsWord = "ends the word being composed";
const std::string endsGroup = "ends the group being composed";

// The warning for a hint naming a dialogue command; returns the line.
std::string hintNamesCommand(int line, const std::string& hint, const std::string& name, const std::string& effect) {
  return finding(line, "warning",
                 "hint \"" + hint + "\" names \"" + name +
                     "\", which no one can look up: compose mode, where hints are shown, takes it typed "
                     "as the command that " + effect + "; rename that term and change the hint");
}

// The error for a header marker in the place of the result of the term
// before it on its line; category is the one it starts, quoted, or empty
// when the file ends after it; returns the line.
std::string markerAsResult(int line, const std::string& term, const std::string& category) {
  const std::string t = "\"" + term + "\"";
  return finding(line, "error",
                 "the \"#\" after the term " + t + " on this line is read as a header marker: it starts " +
                     (category.empty() ? "a header that the file ends before naming"
                                       : "a header whose category is \"" + category + "\"") +
                     ", and " + t + " has no result of its own (a lookup of it shows the \"#\"); a "
                     "result cannot be \"#\" alone, so give " + t + " another one (or put a header "
                     "meant here on a line of its own)");
}

// The error for a file that looks like UTF-16, for the reason why; returns the line.
std::string utf16File(const std::string& why) {
  return finding(1, "error",
                 "the file looks like UTF-16 (" + why +
                     "), but the translator reads the dictionary as bytes: each character's two bytes "
                     "are read as they stand, so no header is seen and no term typed is ever found; "
                     "save the file as UTF-8, without a byte-order mark");
}

// The text in UTF-16, each of its (ASCII) bytes with a zero byte after it,
// or before it when bigEndian; returns the bytes.
std::string utf16Of(const std::string& text, bool bigEndian) {
  std::string bytes;
  for (char c : text) bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  return bytes;
}

// The warning for a term named by a hint that no lookup finds; returns the line.
std::string hintNames(int line, const std::string& hint, const std::string& name,
                      const std::string& why) {
  return finding(line, "warning",
                 "hint \"" + hint + "\" names \"" + name + "\", which no lookup finds as a term: " + why);
}
const std::string notInDictionary = "it is not in the dictionary; add an entry for it or change the hint";
const std::string onlyAfterEnd =
    "it stands only after the header \"# #end\", where the translator says the term was not in "
    "the database; move it above that header";
// The reason for a named term met first as a result; returns it.
std::string firstAsResult(int line) {
  return "the translator meets it first as the result at line " + std::to_string(line) +
         " and shows the token after that result; rename that result or change the hint";
}

// ---- directed cases: one dictionary, the default file name ----------------

struct CheckCase {
  const char* name;
  std::string dictionary;  // written as units.dat; the checker runs without arguments
  std::string out;         // every finding, in file order
  int status;
};

// Prints a case as its name in test reports.
void PrintTo(const CheckCase& c, std::ostream* stream) { *stream << c.name; }

const std::string longTerm(100, 'a');
// A term that puts the line end after it at the last byte of the reader's
// first block, in a file whose first line is the header "# noun" and
// lineEnd; returns it.
std::string padToBlockEdge(const std::string& lineEnd) {
  return std::string(tokenBlockSize - 1 - ("# noun" + lineEnd + " r").size(), 'p') + " r";
}
const std::string hugeTerm(300 * 1024, 'b');  // longer than one read block of the token reader

const std::vector<CheckCase> checkCases = {
    {"well_formed_file_gives_nothing",
     "# noun\nhouse katu\nriver pira\n\n# #end\n", "", 0},
    {"special_categories_marker_lookalikes_and_no_final_line_end_are_clean",
     // "#hash" is no marker, a hint is one whole token, and the file's last
     // token needs no line end after it.
     "# prefix\nnot nu\n# subgroup\nwhich sai\n# disambiguation_of_entries\n"
     "bank bank_river|bank_money\n# noun\nbank_river mopo\nbank_money pemo\n#hash ha\n# #end",
     "", 0},
    {"result_equal_to_an_earlier_term_is_harmless",
     "# noun\npira lake\nriver pira\n# #end\n", "", 0},
    {"missing_final_header",
     "# noun\nhouse katu\n", noEnd(2, "katu", "noun"), 1},
    {"file_ending_in_a_header_without_items",
     // The read of the item after "b" fails, so the marker stays the result.
     "# a\nx y\n# b\n", noEnd(3, "#", "b"), 1},
    {"file_ending_in_a_header_marker_counts_its_section_once",
     "# noun\nhouse katu\nriver\n#", oddSection(1, "noun", 3) + noEnd(4, "#", "noun"), 1},
    {"crlf_line_ends_are_one_line_end_each",
     "# noun\r\nhouse katu\r\nhouse kutu\r\n# #end\r\n", duplicate(3, "\"house\"", 2), 0},
    {"cr_line_ends_count_lines_and_are_said_once_where_they_begin",
     "# noun\rhouse katu\rhouse kutu\r# #end\r", crLineEnds(1) + duplicate(3, "\"house\"", 2), 0},
    {"mixed_line_ends_each_end_one_line",
     // LF, CRLF, a CR alone on an empty line, LF, CR.
     "# noun\nhouse katu\r\n\rriver pira\nriver pora\r# #end\n",
     crLineEnds(3) + duplicate(5, "\"river\"", 4), 0},
    {"cr_line_end_after_the_last_token_follows_the_end_error",
     "# noun\nhouse katu\n\n\r", noEnd(2, "katu", "noun") + crLineEnds(4), 1},
    {"crlf_across_a_read_block_edge_is_one_line_end",
     "# noun\r\n" + padToBlockEdge("\r\n") + "\r\nx y\r\nx z\r\n# #end\r\n", duplicate(4, "\"x\"", 3), 0},
    {"cr_alone_at_a_read_block_edge_is_a_cr_line_end",
     "# noun\n" + padToBlockEdge("\n") + "\rx y\nx z\n# #end\n", crLineEnds(2) + duplicate(4, "\"x\"", 3), 0},
    {"file_of_whitespace_only",
     "\n \t\n\n", emptyFile(), 1},
    {"no_header_at_all",
     "house katu\nriver pira\n", beforeFirstHeader(1) + noHeaderNoEnd(2, "pira"), 1},
    {"empty_section_reads_the_next_header_as_items",
     "# noun\n# verb\nsee sufo\n# #end\n", emptySection(1, "noun", "verb"), 1},
    {"empty_section_hides_the_final_header",
     // "#" and "#end" are items of "verb": no second error for the end.
     "# noun\nhouse katu\n# verb\n# #end\n", emptySection(3, "verb", "#end"), 1},
    {"marker_right_after_a_category_is_an_item_and_the_next_token_too",
     // Section a holds "#", "b", "x", "y": "b" is a result there, which the
     // term "b" of section n equals.
     "# a # b x y\n# n\nb q\n# #end\n", emptySection(1, "a", "b") + shadowed(3, "b", 1), 1},
    {"hidden_header_counts_in_the_odd_count_of_its_section",
     "# a # b x y z\n# #end\n", emptySection(1, "a", "b") + oddSection(1, "a", 5), 1},
    {"odd_number_of_items",
     "# noun\nhouse katu\nriver\n# verb\nsee sufo\n# #end\n", oddSection(1, "noun", 3), 1},
    {"marker_after_an_item_starts_a_header",
     // On the term's line, in its result's place: the marker is explained.
     "# a x # b y z\n# #end\n", oddSection(1, "a", 1) + markerAsResult(1, "x", "b"), 1},
    {"hash_used_as_a_result_starts_a_header_named_by_the_next_term",
     "# noun\nhouse #\nriver pira\n# #end\n",
     oddSection(1, "noun", 1) + markerAsResult(2, "house", "river") + oddSection(2, "river", 1), 1},
    {"hash_used_as_the_last_result_of_the_file",
     "# noun\nriver pira\nhouse #", oddSection(1, "noun", 3) + markerAsResult(3, "house", "") +
         noEnd(3, "#", "noun"), 1},
    {"hash_after_a_result_or_on_a_line_of_its_own_is_a_plain_header",
     // After a whole pair, after a lone term on an earlier line, and after
     // "# #end", a marker is no result.
     "# a x y # b\nz w\nv\n# c s t\n# #end\nq #\n",
     oddSection(1, "b", 3) + afterEnd(6), 1},
    {"items_before_the_first_header",
     "house katu\n# noun\nriver pira\n# #end\n", beforeFirstHeader(1), 0},
    {"duplicate_term_across_sections",
     "# noun\nhouse katu\n# verb\nsee sufo\nhouse zumo\n# #end\n", duplicate(5, "\"house\"", 2), 0},
    {"term_shadowed_by_an_earlier_result",
     "# noun\nriver pira\npira lake\n# #end\n", shadowed(3, "pira", 2), 0},
    {"items_after_the_end_header",
     "# noun\nhouse katu\n# #end\nriver pira\nsea mazu\n", afterEnd(4), 0},
    {"a_second_end_header_is_only_items_after_the_first",
     "# noun\nhouse katu\n# #end\n# #end\n", afterEnd(4), 0},
    {"near_misses_of_the_compose_mode_categories",
     "# Prefix\nnot nu\n# sub_group\nwhich sai\n# subgroups\nthat sei\n"
     "# disambiguation_entries\nbank b1\n# preface\nhello kai\n# suffix\nness ne\n# #end\n",
     nearCategory(1, "Prefix", "prefix") + nearCategory(3, "sub_group", "subgroup") +
         nearCategory(5, "subgroups", "subgroup") +
         nearCategory(7, "disambiguation_entries", "disambiguation_of_entries"),
     0},
    {"findings_in_file_order_with_header_findings_first",
     // The odd count is known only at the section's end but belongs to its
     // header line, before the duplicate inside the section.
     "# Subgroup\nwhich sai\nwhich soi\nthat\n# #end\n",
     nearCategory(1, "Subgroup", "subgroup") + oddSection(1, "Subgroup", 5) +
         duplicate(3, "\"which\"", 2),
     1},
    {"long_tokens_are_cut_and_control_bytes_escaped",
     "# noun\n" + longTerm + " ka\n" + longTerm + " ko\nho\x01se katu\nho\x01se kutu\n# #end\n",
     duplicate(3, "\"" + std::string(60, 'a') + "...\"", 2) +
         controlByte(4, "term", "\"ho\\x01se\"", "\\x01") + controlByte(5, "term", "\"ho\\x01se\"", "\\x01") +
         duplicate(5, "\"ho\\x01se\"", 4),
     0},
    {"control_bytes_in_a_category_a_term_and_results",
     // A zero byte, DEL, and the bytes just outside the whitespace ones;
     // only the first control byte of a token is named.
     "# ver\x1f" "b\nho\0use katu\nriver ka\x01\x08\nsea \x7f\nlake x\x0e\n# #end\n"s,
     controlByte(1, "category", "\"ver\\x1fb\"", "\\x1f") + controlByte(2, "term", "\"ho\\x00use\"", "\\x00") +
         controlByte(3, "result", "\"ka\\x01\\x08\"", "\\x01") + controlByte(4, "result", "\"\\x7f\"", "\\x7f") +
         controlByte(5, "result", "\"x\\x0e\"", "\\x0e"),
     0},
    {"invisible_characters_glued_to_tokens",
     // The near miss quotes the no-break space escaped, like every finding;
     // of two kinds in one token, the one that stands first comes first.
     "# pre\xc2\xa0" "fix\nnot nu\n# noun\nbig\xc2\xa0house katu\nsmall\xe2\x80\x8b ka\n"
     "x\x02y pi\xe2\x80\x8b\x05\nn\xc2\x85 po\nwide\xe3\x80\x80 mo\n# #end\n",
     nearCategory(1, "pre\\xc2\\xa0fix", "prefix") +
         invisible(1, "category", "\"pre\\xc2\\xa0fix\"", noBreakSpace, likeABlank) +
         invisible(4, "term", "\"big\\xc2\\xa0house\"", noBreakSpace, likeABlank) +
         invisible(5, "term", "\"small\\xe2\\x80\\x8b\"", zeroWidthSpace, likeNothing) +
         controlByte(6, "term", "\"x\\x02y\"", "\\x02") +
         invisible(6, "result", "\"pi\\xe2\\x80\\x8b\\x05\"", zeroWidthSpace, likeNothing) +
         controlByte(6, "result", "\"pi\\xe2\\x80\\x8b\\x05\"", "\\x05") +
         invisible(7, "term", "\"n\\xc2\\x85\"", "a C1 control character (U+0085, the bytes \\xc2\\x85)",
                   likeNothing) +
         invisible(8, "term", "\"wide\\xe3\\x80\\x80\"", "an ideographic space (U+3000, the bytes \\xe3\\x80\\x80)",
                   likeABlank),
     0},
    {"characters_that_show_are_quoted_as_they_are_and_bytes_outside_utf8_escaped",
     // An accented letter shows; a Latin-1 byte, an overlong form and a
     // surrogate are no UTF-8 and are escaped, but name no hidden character.
     "# noun\ncaf\xc3\xa9 a\ncaf\xc3\xa9 b\ncaf\xe9 c\ncaf\xe9 d\n\xc0\xaf e\n\xc0\xaf f\n"
     "\xed\xa0\x80 g\n\xed\xa0\x80 h\n# #end\n",
     duplicate(3, "\"caf\xc3\xa9\"", 2) + duplicate(5, "\"caf\\xe9\"", 4) + duplicate(7, "\"\\xc0\\xaf\"", 6) +
         duplicate(9, "\"\\xed\\xa0\\x80\"", 8),
     0},
    {"a_character_across_the_cut_is_left_out_whole",
     // The last token, quoted from the part the checker keeps of it.
     "# noun\nx " + std::string(59, 'a') + "\xe2\x82\xac" "z\n",
     noEnd(2, std::string(59, 'a') + "...", "noun"), 1},
    {"token_longer_than_a_read_block_is_one_token",
     "# noun\n" + hugeTerm + " ka\n" + hugeTerm + "b ke\n" + hugeTerm + " ko\n# #end\n",
     duplicate(4, "\"" + std::string(60, 'b') + "...\"", 2), 0},
    {"long_tokens_differing_only_in_their_last_byte_are_distinct",
     // Of one length and one head; the third is the first again.
     "# noun\n" + hugeTerm + "x ka\n" + hugeTerm + "y ke\n" + hugeTerm + "x ko\n# #end\n",
     duplicate(4, "\"" + std::string(60, 'b') + "...\"", 2), 0},
    {"hint_naming_long_terms_and_a_command",
     // The hint is streamed, its names cut by block edges; the first named
     // term is found by reading it again, the second is in no entry.
     "# disambiguation_of_entries\nbank " + hugeTerm + "x|" + hugeTerm + "y|#q\n# noun\n" + hugeTerm +
         "x mopo\n# #end\n",
     hintNamesCommand(2, std::string(60, 'b') + "...", "#q", quits) +
         hintNames(2, std::string(60, 'b') + "...", std::string(60, 'b') + "...", notInDictionary) +
         hintNames(2, std::string(60, 'b') + "...", "#q", notInDictionary),
     0},
    {"long_category_folds_like_a_short_one",
     "# " + std::string(300 * 1024, '_') + "Prefix\nnot nu\n# #end\n",
     nearCategory(1, std::string(60, '_') + "...", "prefix"), 0},
    {"invisible_character_cut_by_a_read_block_edge_in_a_long_token",
     // The zero-width space's first byte ends the reader's first block.
     "# noun\n" + std::string(tokenBlockSize - 1 - 7, 'c') + "\xe2\x80\x8b" "cc ka\n# #end\n",
     invisible(2, "term", "\"" + std::string(60, 'c') + "...\"", zeroWidthSpace, likeNothing), 0},
    {"byte_order_mark_turns_the_first_header_into_items",
     "\xef\xbb\xbf# noun\nhouse katu\n# #end\n",
     byteOrderMark(markHidesHeader) + beforeFirstHeader(1), 1},
    {"byte_order_mark_glued_to_a_first_term",
     "\xef\xbb\xbfhouse katu\n# noun\nriver pira\n# #end\n",
     byteOrderMark(", so typing \"house\" does not find it") + beforeFirstHeader(1), 1},
    {"byte_order_mark_alone_on_the_first_line",
     "\xef\xbb\xbf\n# noun\nriver pira\n# #end\n",
     byteOrderMark(", an item before the first header") + beforeFirstHeader(1), 1},
    {"byte_order_mark_bytes_later_in_the_file_are_an_invisible_character",
     // Not the error of a mark in front of the file, and that error does
     // not count its mark again as an invisible character of the token.
     "# noun\n\xef\xbb\xbfhouse katu\n# #end\n",
     invisible(2, "term", "\"\\xef\\xbb\\xbfhouse\"", "a zero-width no-break space (U+FEFF, the bytes \\xef\\xbb\\xbf)",
               likeNothing),
     0},
    {"terms_the_dialogue_takes_as_commands",
     // Only exact terms: a result, a look-alike, and a term after "# #end"
     // are harmless.
     "# noun\n#q quit\n#h help\nhouse #q\n#w word\n#g group\n#Q up\n#qq on\n# #end\n#h gone\n",
     commandTerm(2, "#q", true, quits) + commandTerm(3, "#h", true, showsHelp) +
         commandTerm(5, "#w", false, endsWord) + commandTerm(6, "#g", false, endsGroup) + afterEnd(10),
     0},
    {"hint_naming_dialogue_commands",
     // At the hint's line, in file order; the later warning that one is
     // not in the dictionary still comes.
     "# disambiguation_of_entries\nbank #w|#h|bank_x\n# noun\nbank_x mopo\n#w pemo\n# #end\n",
     hintNamesCommand(2, "#w|#h|bank_x", "#w", endsWord) +
         hintNamesCommand(2, "#w|#h|bank_x", "#h", showsHelp) + commandTerm(5, "#w", false, endsWord) +
         hintNames(2, "#w|#h|bank_x", "#h", notInDictionary),
     0},
    {"utf16_little_endian_without_a_byte_order_mark",
     // Four zero bytes, all at odd offsets, are enough; the findings the
     // bytes give anyway follow.
     utf16Of("# a\n", false),
     utf16File("zero bytes at odd offsets, as little-endian UTF-16 has them") + beforeFirstHeader(1) +
         controlByte(1, "term", "\"#\\x00\"", "\\x00") +
         controlByte(1, "result", "\"\\x00a\\x00\"", "\\x00") +
         controlByte(2, "term", "\"\\x00\"", "\\x00") + noHeaderNoEnd(2, "\\x00"),
     1},
    {"utf16_big_endian_with_a_byte_order_mark",
     "\xfe\xff" + utf16Of("# a\n", true),
     utf16File("a big-endian byte-order mark, FE FF") + beforeFirstHeader(1) +
         controlByte(1, "term", "\"\\xfe\\xff\\x00#\\x00\"", "\\x00") +
         controlByte(1, "result", "\"\\x00a\\x00\"", "\\x00") + noHeaderNoEnd(1, "\\x00a\\x00"),
     1},
    {"utf16_little_endian_byte_order_mark_before_a_clean_looking_file",
     "\xff\xfe# noun\nhouse katu\n# #end\n",
     utf16File("a little-endian byte-order mark, FF FE") + beforeFirstHeader(1), 1},
    {"zero_bytes_at_both_parities_are_no_utf16",
     "# n\na\0\0\0\0b c\n# #end\n"s, controlByte(2, "term", "\"a\\x00\\x00\\x00\\x00b\"", "\\x00"), 0},
    {"hint_terms_found_anywhere_as_terms_are_clean",
     // Before the hint, after it, in the hint's own section; empty pieces
     // name nothing.
     "# noun\nbank_river mopo\n# disambiguation_of_entries\nbank |bank_river||bank_money|\n"
     "bank_money bank_money\n# #end\n",
     "", 0},
    {"hint_terms_that_no_lookup_finds",
     // Missing; met first as a result; only after "# #end"; a result that
     // stands after the term is harmless.  The warnings come after the
     // file's other findings, in the order of the hints.
     "# disambiguation_of_entries\nbank bank_river|bank_money\nlead lead_metal|lead_verb\n"
     "# noun\nriver bank_river\nlead_metal pubo\nhouse katu\nhouse kutu\n# #end\n"
     "lead_verb lido\n",
     duplicate(8, "\"house\"", 7) + afterEnd(10) +
         hintNames(2, "bank_river|bank_money", "bank_river", firstAsResult(5)) +
         hintNames(2, "bank_river|bank_money", "bank_money", notInDictionary) +
         hintNames(3, "lead_metal|lead_verb", "lead_verb", onlyAfterEnd),
     0},
    {"hint_warnings_follow_the_end_error",
     "# disambiguation_of_entries\nbank bank_river\n",
     noEnd(2, "bank_river", "disambiguation_of_entries") +
         hintNames(2, "bank_river", "bank_river", firstAsResult(2)),
     1},
    {"only_results_of_the_hint_category_are_hints",
     // A term with a "|", and a "|" result in another category, name nothing.
     "# disambiguation_of_entries\nx|y one|two\n# noun\none a\ntwo b\nc p|q\n# #end\n", "", 0},
    {"hint_of_one_name_is_itself_the_first_place_of_that_name",
     // A lookup of "bank_river" stops at the hint unless the term comes
     // first, as "lead_metal" does.
     "# disambiguation_of_entries\nbank bank_river\n# noun\nbank_river mopo\nlead_metal pubo\n"
     "# disambiguation_of_entries\nlead lead_metal\n# #end\n",
     shadowed(4, "bank_river", 2) + hintNames(2, "bank_river", "bank_river", firstAsResult(2)), 0},
};

class CheckCases : public SandboxTestWithParam<CheckCase> {};

TEST_P(CheckCases, FindingsAndStatus) {
  const CheckCase& c = GetParam();
  ASSERT_TRUE(putDictionary(c.dictionary));
  RunResult run = runCheck(box, {});
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, c.status);
}

INSTANTIATE_TEST_SUITE_P(Dictionaries, CheckCases, ::testing::ValuesIn(checkCases), NameOfCase());

// ---- files, options and output ---------------------------------------------

using CheckCommand = SandboxTest;

// Files are checked in the order given, each finding named by its file; an
// unreadable file is reported on standard error, the others are still
// checked, and the status is the worst outcome.
TEST_F(CheckCommand, SeveralFilesInOrderWithUnreadableOnes) {
  ASSERT_TRUE(putFile("good.dat", "# a\nx y\n# #end\n"));
  ASSERT_TRUE(putFile("bad.dat", "# a\nx y\n"));
  ASSERT_TRUE(putFile("warn.dat", "x y\n# #end\n"));
  ASSERT_EQ(makeDirectoryIn(box, "dir.dat"), 0);
  RunResult run = runCheck(box, {"warn.dat", "missing.dat", "bad.dat", "dir.dat", "good.dat"});
  EXPECT_EQ(run.out,
            "warn.dat:1: warning: items before the first header belong to no section: a term "
            "found here is shown with the category of the previous lookup (an empty one on the "
            "first lookup); put a header \"# CATEGORY\" above them\n"
            "bad.dat:2: error: the file does not end with the header \"# #end\", so a term that "
            "is not in the dictionary is reported as found: plain mode shows \"y\" as its result "
            "in the category \"a\"; end the file with the header \"# #end\"\n");
  EXPECT_EQ(run.err,
            "english2velorin-check: missing.dat: cannot read: No such file or directory\n"
            "english2velorin-check: dir.dat: cannot read: Is a directory\n");
  EXPECT_EQ(run.exitStatus, 2);

  RunResult errorsOnly = runCheck(box, {"good.dat", "bad.dat", "warn.dat"});
  EXPECT_EQ(errorsOnly.exitStatus, 1);
  RunResult warningsOnly = runCheck(box, {"warn.dat", "good.dat"});
  EXPECT_EQ(warningsOnly.exitStatus, 0);
}

// With no argument the checker reads units.dat in the working directory.
TEST_F(CheckCommand, DefaultFileIsUnitsDatInTheWorkingDirectory) {
  RunResult run = runCheck(box, {});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "english2velorin-check: units.dat: cannot read: No such file or directory\n");
  EXPECT_EQ(run.exitStatus, 2);
}

// --help explains on standard output and --version names the program; an
// unknown option is refused in one line and a hint, and no file is read;
// "--" lets a name begin with "-".
TEST_F(CheckCommand, Options) {
  ASSERT_TRUE(putDictionary("# a\nx y\n"));
  RunResult help = runCheck(box, {"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out.rfind("Usage: english2velorin-check [--help] [--version] [--] [FILE...]\n", 0), 0u);
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
  EXPECT_EQ(help.err, "");

  RunResult version = runCheck(box, {"--version", "units.dat"});
  EXPECT_EQ(version.out, "english2velorin-check " E2V_VERSION "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.exitStatus, 0);

  for (const char* bad : {"--bogus", "-x", "--versions"}) {
    RunResult unknown = runCheck(box, {"units.dat", bad});
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "english2velorin-check: unknown option " + std::string(bad) +
                               "\nTry 'english2velorin-check --help'.\n");
  }

  ASSERT_TRUE(putFile("-odd.dat", "# a\nx y\n# #end\n"));
  RunResult dashed = runCheck(box, {"--", "-odd.dat"});
  EXPECT_EQ(dashed.out, "");
  EXPECT_EQ(dashed.err, "");
  EXPECT_EQ(dashed.exitStatus, 0);
}

// "-" reads standard input, named "<stdin>" in the findings, among files.
TEST_F(CheckCommand, DashReadsStandardInput) {
  ASSERT_TRUE(putDictionary("# a\nx y\n# #end\n"));
  RunResult run = runCommand(box.dir, E2V_CHECK_PROGRAM, {"units.dat", "-"}, "# n\nhouse katu\nhouse kutu\n");
  EXPECT_EQ(run.out,
            "<stdin>:3: warning: duplicate term \"house\" (first at line 2): the translator stops "
            "at the first one, so this entry is never reached; remove one of them\n"
            "<stdin>:3: error: the file does not end with the header \"# #end\", so a term that "
            "is not in the dictionary is reported as found: plain mode shows \"kutu\" as its "
            "result in the category \"n\"; end the file with the header \"# #end\"\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 1);
}

// "-" reads standard input from where it stands: the shell has read the
// first line, whose odd section must not be checked, and long tokens are
// read again at their offsets in the file (a repeated one is found, one
// differing only in its last byte is not).
struct PositionedInputCase {
  const char* name;
  std::string dictionary;
  std::string out;
};

void PrintTo(const PositionedInputCase& c, std::ostream* stream) { *stream << c.name; }

const std::vector<PositionedInputCase> positionedInputCases = {
    {"first_line_read_by_the_shell_is_not_checked", "# noun cat\n# n\nhouse katu\n# #end\n", ""},
    {"long_tokens_are_read_again_where_they_stand",
     "# noun cat\n# n\n" + hugeTerm + "x a\n" + hugeTerm + "y b\n" + hugeTerm + "x c\n# #end\n",
     "<stdin>:4: warning: duplicate term \"" + std::string(60, 'b') +
         "...\" (first at line 2): the translator stops at the first one, so this entry is never reached; "
         "remove one of them\n"},
};

class CheckPositionedInput : public SandboxTestWithParam<PositionedInputCase> {};

TEST_P(CheckPositionedInput, IsCheckedFromWhereItStands) {
  ASSERT_TRUE(putDictionary(GetParam().dictionary));
  RunResult run = runCommand(box.dir, "/bin/sh", {"-c", "{ read -r first; \"$0\" -; } < units.dat", E2V_CHECK_PROGRAM});
  EXPECT_EQ(run.out, GetParam().out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Dash, CheckPositionedInput, ::testing::ValuesIn(positionedInputCases), NameOfCase());

constexpr std::size_t checkMemoryLimit = std::size_t{64} << 20;  // the checker starts in about 4 MiB

// A set of distinct terms too large for memory under a limit of the address
// space is reported like a file that cannot be read, not an abort.
TEST_F(CheckCommand, RunningOutOfMemoryIsReported) {
  if (underAddressSanitizer()) GTEST_SKIP() << "a limit of the address space cannot hold under AddressSanitizer";
  // 1600 terms of 60000 bytes, each short enough to be held whole: 96 MB.
  Pieces pieces = {{"# n\n"}};
  for (int i = 0; i < 1600; ++i) {
    pieces.push_back(repeated('t', 60000 - 4));
    pieces.push_back({std::to_string(1000 + i) + " r\n"});
  }
  pieces.push_back({"# #end\n"});
  ASSERT_TRUE(putDictionary(pieces));
  RunResult run = runCommandUnderLimit(box.dir, E2V_CHECK_PROGRAM, {}, checkMemoryLimit);
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "english2velorin-check: units.dat: cannot read: Cannot allocate memory\n");
  EXPECT_EQ(run.exitStatus, 2);
}

// Tokens far larger than a limit of the address space are checked in flat
// memory, as the translator reads them: a repeated one is still found, and
// one differing only in its last byte is not taken for it.
TEST_F(CheckCommand, HugeTokensAreCheckedInFlatMemory) {
  if (underAddressSanitizer()) GTEST_SKIP() << "a limit of the address space cannot hold under AddressSanitizer";
  const std::size_t huge = std::size_t{96} << 20;
  ASSERT_TRUE(putDictionary({{"# n\n"}, repeated('r', huge), {"x a\n"}, repeated('r', huge), {"y b\n"},
                             repeated('r', huge), {"x c\n# #end\n"}}));
  RunResult run = runCommandUnderLimit(box.dir, E2V_CHECK_PROGRAM, {}, checkMemoryLimit);
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.out, duplicate(4, "\"" + std::string(60, 'r') + "...\"", 2));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 0);
}

// A named FIFO and a pipe on standard input cannot be read twice: long
// terms are told apart by their lengths and hashes there, and the file is
// read once, with the findings of a file.
TEST_F(CheckCommand, LongTokensFromAFifoAndAPipe) {
  const std::string bytes = "# noun\n" + hugeTerm + "x ka\n" + hugeTerm + "y ke\n" + hugeTerm + "x ko\n# #end\n";
  const std::string expected = duplicate(4, "\"" + std::string(60, 'b') + "...\"", 2);
  const std::string fifo = pathIn(box, "units.dat");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream(fifo, std::ios::binary) << bytes;
  });
  RunResult run = runCheck(box, {"units.dat"});
  writer.join();
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exitStatus, 0);
  RunResult piped = runCommand(box.dir, E2V_CHECK_PROGRAM, {"-"}, bytes);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, "<stdin>" + expected.substr(std::string("units.dat").size()));
  EXPECT_EQ(piped.exitStatus, 0);
}

// Findings that cannot be written are not a clean result.
TEST_F(CheckCommand, FailedStandardOutputIsReported) {
  ASSERT_TRUE(putDictionary("# a\nx y\n"));
  RunResult run = runCheck(box, {}, OutputKind::devFull);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.err, "english2velorin-check: standard output: cannot write: No space left on device\n");
}

// A file of several blocks, with each kind of line end: line numbers and
// the set of earlier terms hold across block edges, and a token straddling
// an edge is read whole.
TEST_F(CheckCommand, LargeFileAcrossReadBlocks) {
  for (const std::string lineEnd : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(lineEnd == "\n" ? "LF" : lineEnd == "\r" ? "CR" : "CRLF");
    std::string bytes = "# noun" + lineEnd;
    const int pairs = 40000;  // about 600 KB: more than two of the reader's blocks
    for (int i = 0; i < pairs; ++i)
      bytes += "term" + std::to_string(i) + " unit" + std::to_string(i) + lineEnd;
    // Pair i is on line i + 2; the two repeats follow the last pair.
    bytes += "term7 again" + lineEnd + "term39999 again2" + lineEnd + "# #end" + lineEnd;
    ASSERT_TRUE(putDictionary(bytes));
    RunResult run = runCheck(box, {});
    EXPECT_EQ(run.out, (lineEnd == "\r" ? crLineEnds(1) : "") + duplicate(pairs + 2, "\"term7\"", 9) +
                           duplicate(pairs + 3, "\"term39999\"", pairs + 1));
    EXPECT_EQ(run.exitStatus, 0);
  }
}

// A section with more faults than are held in memory: the odd count found
// at its end still comes first, then every duplicate in order.
TEST_F(CheckCommand, ManyFindingsInOneSectionKeepTheirOrder) {
  std::string bytes = "# noun\nx y\n";
  const int repeats = 1000;
  for (int i = 0; i < repeats; ++i) bytes += "x z\n";  // lines 3 to repeats + 2
  bytes += "w\n# #end\n";
  ASSERT_TRUE(putDictionary(bytes));
  std::string expected = oddSection(1, "noun", 2 + 2 * repeats + 1);
  for (int line = 3; line <= repeats + 2; ++line) expected += duplicate(line, "\"x\"", 2);
  RunResult run = runCheck(box, {});
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exitStatus, 1);
}

// ---- the shipped dictionary ------------------------------------------------

using ShippedDictionary = SandboxTest;

TEST_F(ShippedDictionary, GivesNoFinding) {
  RunResult run = runCheck(box, {std::string(E2V_SOURCE_DIR) + "/data/units.dat"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, 0);
}

// ---- the checker against the translator ------------------------------------

using CheckerAgainstTranslator = SandboxTest;

// What the end error says plain mode shows for a missing term is what the
// translator shows.
TEST_F(CheckerAgainstTranslator, MissingTermShowsWhatTheEndErrorSays) {
  struct Claim {
    std::string dictionary, result, category;
  };
  const std::vector<Claim> claims = {
      {"# noun\nhouse katu\n", "katu", "noun"},
      {"# a\nx y\n# b\n", "#", "b"},
      {"# a # b x y z", "z", "a"},
  };
  for (const Claim& claim : claims) {
    SCOPED_TRACE(claim.dictionary);
    ASSERT_TRUE(putDictionary(claim.dictionary));
    RunResult check = runCheck(box, {});
    std::string said = "plain mode shows \"" + claim.result + "\" as its result in the category \"" +
                       claim.category + "\"";
    EXPECT_NE(check.out.find(said), std::string::npos) << check.out;
    RunResult translate = runProgram(box.dir, "n\nnosuchterm\n#q\n");
    EXPECT_NE(translate.out.find("english entry>" + claim.result + " CAT:" + claim.category + "\n"),
              std::string::npos)
        << translate.out;
  }
}

// The terms the checker says the dialogue takes as commands are taken so:
// "#w" and "#g" are looked up in plain mode only, "#h" and "#q" never.
TEST_F(CheckerAgainstTranslator, CommandTermsAreLookedUpWhereTheWarningsSay) {
  ASSERT_TRUE(putDictionary("# noun\n#q quit\n#h help\n#w word\n#g group\nhouse katu\n# #end\n"));
  RunResult check = runCheck(box, {});
  EXPECT_EQ(check.out, commandTerm(2, "#q", true, quits) + commandTerm(3, "#h", true, showsHelp) +
                           commandTerm(4, "#w", false, endsWord) + commandTerm(5, "#g", false, endsGroup));

  RunResult plain = runProgram(box.dir, "n\n#w\n#g\n#h\n#q\nhouse\n");
  EXPECT_NE(plain.out.find("english entry>word CAT:noun\nenglish entry>group CAT:noun\nenglish entry>" +
                           helpOutput() + "english entry>"),
            std::string::npos)
      << plain.out;
  EXPECT_EQ(plain.out.find("katu"), std::string::npos) << "the session goes on after #q";

  RunResult compose = runProgram(box.dir, "y\nout.txt\nhouse\n#w\n#g\n#q\n");
  EXPECT_EQ(compose.exitStatus, 0);
  const std::string composed = readFileBytes(pathIn(box, "out.txt"));
  EXPECT_NE(composed.find("katu"), std::string::npos) << composed;
  EXPECT_EQ(composed.find("word"), std::string::npos) << composed;
  EXPECT_EQ(composed.find("group"), std::string::npos) << composed;
}

// ---- the manual pages ------------------------------------------------------

// Tells the paths of the manual pages in man/, the files named NAME.N for a
// section N, in the order of their names; returns them.
std::vector<std::string> manualPages() {
  std::vector<std::string> pages;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(std::string(E2V_SOURCE_DIR) + "/man", error)) {
    const std::string section = item.path().extension().string();
    if (section.size() == 2 && section[1] >= '1' && section[1] <= '9') pages.push_back(item.path().string());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

using ManualPages = SandboxTest;

// The version the programs print is the one every manual page carries.
TEST_F(ManualPages, CarryTheProgramsVersion) {
  const std::vector<std::string> pages = manualPages();
  ASSERT_FALSE(pages.empty()) << "no manual page in " << E2V_SOURCE_DIR << "/man";
  for (const std::string& page : pages) {
    std::string text = readFileBytes(page);
    std::string head = text.substr(0, text.find('\n'));
    EXPECT_NE(head.find("\"English2Velorin " E2V_VERSION "\""), std::string::npos) << page << ": " << head;
  }
}

// Every manual page formats without a warning and with status 0 under each
// of groff and mandoc that is installed.
TEST_F(ManualPages, FormatWithoutWarnings) {
  std::vector<std::string> linters;
  for (const std::string linter : {"groff -ww -z -man", "mandoc -T lint -W warning"})
    if (haveProgram(linter.substr(0, linter.find(' ')))) linters.push_back(linter);
  if (linters.empty()) GTEST_SKIP() << "neither groff nor mandoc is installed: the manual pages are not linted";
  const std::vector<std::string> pages = manualPages();
  ASSERT_FALSE(pages.empty()) << "no manual page in " << E2V_SOURCE_DIR << "/man";
  for (const std::string& page : pages) {
    for (const std::string& linter : linters) {
      SCOPED_TRACE(linter + " " + page);
      RunResult run = runCommand(box.dir, "/bin/sh", {"-c", linter + " \"$0\"", page});
      EXPECT_EQ(run.exitStatus, 0);
      EXPECT_EQ(run.out + run.err, "");
    }
  }
}

// A small stack (ulimit -s 64) is enough for the checker, with its findings
// held in memory and spilled to a temporary file alike.
TEST_F(CheckCommand, RunsOnASmallStack) {
  std::string bytes = "# a\n";
  for (int i = 0; i < 600; ++i) bytes += "x y\n";
  bytes += "# #end\n";
  ASSERT_TRUE(putDictionary(bytes));
  RunPlan plan;
  plan.program = E2V_CHECK_PROGRAM;
  plan.stackLimit = 64 * 1024;
  plan.timeoutSeconds = 60;
  RunResult run = runProgram(box.dir, plan);
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  std::string expected;  // one duplicate-term warning for each later x
  for (int line = 3; line <= 601; ++line) expected += duplicate(line, "\"x\"", 2);
  EXPECT_EQ(run.out, expected);
}

}  // namespace
