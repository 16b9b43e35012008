#include "compose/compose.h"

#include <string_view>

#include "console/console.h"

std::string text;
std::string group;
std::string word;
std::string subGroup;
std::string subWord;
std::string prefix;
int subGroupOpen = 0;
int subGroupSaved = 0;
int prefixOpen = 0;

namespace {

// The categories that steer the placement of a result.
constexpr std::string_view hintCategory = "disambiguation_of_entries";
constexpr std::string_view subGroupCategory = "subgroup";
constexpr std::string_view prefixCategory = "prefix";
constexpr std::string_view editMark = "-EDIT-";

// Writes the composition so far up to the group's current word, with the
// pending prefix before that word when withPrefix is set; returns nothing.
void writeMainLine(bool withPrefix) {
  writeText(text);
  writeText(group);
  if (withPrefix) {
    writeText(prefix);
    writeText(editMark);
  }
  writeText(word);
  writeLineEnd();
}

// Writes the composition with the subgroup being built under it, with the
// pending prefix before the subgroup's word when withPrefix is set; returns nothing.
void writeSubGroupDisplay(bool withPrefix) {
  writeMainLine(false);
  writeLineEnd();
  writeText("SUB:");
  writeText(subGroup);
  if (withPrefix) {
    writeText(prefix);
    writeText(editMark);
  }
  writeText(subWord);
  writeLineEnd();
}

}  // namespace

// Writes the compose prompt with its SUBGRP and PREFIX marks; returns nothing.
void writeComposePrompt() {
  writeText("#w to end word; #g to end group");
  if (subGroupOpen == 1) writeText(" - SUBGRP");
  if (prefixOpen == 1) writeText(" - PREFIX");
  writeText(">");
}

// Ends the current word ("#w"); returns nothing.
void endWord() {
  // A pending prefix goes in front of the word this command ends, before
  // the results placed in it earlier.
  std::string& current = subGroupOpen == 1 ? subWord : word;
  std::string& finished = subGroupOpen == 1 ? subGroup : group;
  // Room first: an allocation that fails then leaves the composition as it
  // was, never half moved, for the file that is still written.
  std::size_t joined = current.size() + (prefixOpen == 1 ? prefix.size() : 0);
  current.reserve(joined);
  finished.reserve(finished.size() + joined + 1);
  if (prefixOpen == 1) {
    current.insert(0, prefix);
    prefix.clear();
    prefixOpen = 0;
  }
  finished += current;
  finished += ' ';
  current.clear();
}

// Ends the open subgroup, or else the group ("#g"); returns nothing.
void endGroup() {
  if (subGroupOpen == 1) {
    // Only the subgroup ends; a pending prefix stays pending.
    subGroup.reserve(subGroup.size() + subWord.size() + 1);
    subGroup += subWord;
    subGroup += ' ';
    subWord.clear();
    subGroupOpen = 0;
    subGroupSaved = 1;
    writeText("SUBGRP SAVED");
    writeLineEnd();
    return;
  }
  // Room first, as in endWord.
  group.reserve(group.size() + word.size() + 1);
  text.reserve(text.size() + group.size() + word.size() + 2 + (subGroupSaved == 1 ? subGroup.size() + 1 : 0));
  group += word;
  group += ' ';
  text += group;
  text += '\n';
  if (subGroupSaved == 1) {
    text += subGroup;
    text += '\n';
    subGroup.clear();
    subGroupSaved = 0;
  }
  group.clear();
  word.clear();
}

// Places the result token of category cat and writes the display; returns nothing.
void placeResult(const std::string& result, const std::string& cat) {
  if (cat == hintCategory) {
    // A hint names other entries to type; it is shown, never composed.
    writeMainLine(false);
    writeText(result);
    writeLineEnd();
    return;
  }
  if (cat == subGroupCategory) {
    word += result;
    subGroupOpen = 1;
    writeMainLine(false);
    return;
  }
  if (cat == prefixCategory) {
    prefix = result;
    prefixOpen = 1;
    if (subGroupOpen == 1) {
      writeSubGroupDisplay(true);
    } else {
      writeMainLine(true);
    }
    return;
  }
  if (prefixOpen == 1) {
    prefix += result;
  } else if (subGroupOpen == 1) {
    subWord += result;
  } else {
    word += result;
  }
  if (subGroupOpen == 1) {
    writeSubGroupDisplay(prefixOpen == 1);
  } else {
    writeMainLine(prefixOpen == 1);
  }
}
