// Compose mode: results are joined into words, words into groups (one line
// each); "prefix" results gather the following results and go in front of
// the word when it ends, "subgroup" results open a subgroup that is written
// as a line of its own after its group.
#pragma once

#include <string>

extern std::string text;      // finished groups, each closed by a newline, each followed by its subgroups' line
extern std::string group;     // finished words of the current group, each followed by a blank
extern std::string word;      // the current word of the group
extern std::string subGroup;  // finished words of the open or saved subgroup, each followed by a blank
extern std::string subWord;   // the current word of the open subgroup
extern std::string prefix;    // the pending prefix and the results it gathered
extern int subGroupOpen;      // 1 while results go to the subgroup
extern int subGroupSaved;     // 1 while a closed subgroup waits for the group's end
extern int prefixOpen;        // 1 while a prefix is pending

// Writes the compose prompt with its SUBGRP and PREFIX marks; returns nothing.
void writeComposePrompt();
// Ends the current word ("#w"); returns nothing.
void endWord();
// Ends the open subgroup, or else the group ("#g"); returns nothing.
void endGroup();
// Places the result token of category cat and writes the display; returns nothing.
void placeResult(const std::string& result, const std::string& cat);
