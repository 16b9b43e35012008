// Compose mode: results are joined into words, words into groups (one line
// each); "prefix" results gather the following results and go in front of
// the word when it ends, "subgroup" results open a subgroup that is written
// as a line of its own after its group.
#pragma once

#include <string>

// The mode flags, chosen by the dialogue at start-up and read and set by
// compose mode.
extern int modeOfOutput[2];  // [0]: 1 = compose mode, 0 = plain; [1]: 1 = write the composed file at quit

extern std::string text;      // finished groups, each closed by a newline, each followed by its subgroups' line
extern std::string group;     // finished words of the current group, each followed by a blank
extern std::string word;      // the current word of the group
extern std::string subGroup;  // finished words of the open or saved subgroup, each followed by a blank
extern std::string subWord;   // the current word of the open subgroup
extern std::string prefix;    // the pending prefix and the results it gathered
extern int subGroupOpen;      // 1 while results go to the subgroup
extern int subGroupSaved;     // 1 while a closed subgroup waits for the group's end
extern int prefixOpen;        // 1 while a prefix is pending

// Writes the compose prompt: "#w to end word; #g to end group", then
// " - SUBGRP" while a subgroup is open and " - PREFIX" while a prefix is
// pending, then ">".
void writeComposePrompt();
// Ends the current word ("#w"): puts the pending prefix, if any, in front of
// it and adds it with a blank to the open subgroup, or else to the group.
// Writes nothing.
void endWord();
// Ends the open subgroup ("#g"): adds its word with a blank to it, keeps it
// for the end of the group and writes "SUBGRP SAVED".  Without an open
// subgroup, ends the group instead: adds the word with a blank to the group
// and moves the group, as one line, and then a saved subgroup's line to
// text, writing nothing.  A pending prefix stays pending either way.
void endGroup();
// Places the result token of category cat and writes the display: a hint is
// shown under the composition and not placed; a subgroup result joins the
// word and opens a subgroup; a prefix result replaces the pending prefix;
// any other result joins the pending prefix, or else the open subgroup's
// word, or else the word.
void placeResult(const std::string& result, const std::string& cat);
