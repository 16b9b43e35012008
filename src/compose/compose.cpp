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
int modeOfOutput[2] = {0, 0};

namespace {

// The categories that steer the placement of a result.
constexpr std::string_view hintCategory = "disambiguation_of_entries";
constexpr std::string_view subGroupCategory = "subgroup";
constexpr std::string_view prefixCategory = "prefix";
// Shown after a pending prefix, which the end of the word will still move.
constexpr std::string_view editMark = "-EDIT-";

// Writes the pending prefix and its mark "-EDIT-", when withPrefix is set.
void writePendingPrefix(bool withPrefix) {
  if (!withPrefix) return;
  writeText(prefix);
  writeText(editMark);
}

// Writes the composition so far up to the group's current word, and a line
// end, with the pending prefix before that word when withPrefix is set.
void writeMainLine(bool withPrefix) {
  writeText(text);
  writeText(group);
  writePendingPrefix(withPrefix);
  writeText(word);
  writeLineEnd();
}

// Writes the composition without the prefix, an empty line, then "SUB:" and
// the subgroup being built, with the pending prefix before the subgroup's
// word when withPrefix is set, and a line end.
void writeSubGroupDisplay(bool withPrefix) {
  writeMainLine(false);
  writeLineEnd();
  writeText("SUB:");
  writeText(subGroup);
  writePendingPrefix(withPrefix);
  writeText(subWord);
  writeLineEnd();
}

}  // namespace

void writeComposePrompt() {
  writeText("#w to end word; #g to end group");
  if (subGroupOpen == 1) writeText(" - SUBGRP");
  if (prefixOpen == 1) writeText(" - PREFIX");
  writeText(">");
}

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
