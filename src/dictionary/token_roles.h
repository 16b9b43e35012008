// What each token of a dictionary is to the translator's scan, for the
// passes that read a file the way the scan does: the batch lookup, the
// reverse lookup and the checker.
//
// An iteration of the scan reads one token and compares it with the entry,
// unless that token is the header marker: then the next token is the
// section's category name and the one after it an item, compared without a
// test for the marker.
#pragma once

#include <string_view>

// The marker that opens a section.
inline constexpr std::string_view headerMarker = "#";

// What the scan expects of its next token.
enum ReadingPlace {
  atIterationStart,  // a header marker or a compared item
  atCategory,        // the category name after a header marker
  atFirstItem,       // the item after a category name: compared, never a header
};

// What a token is to the scan.
enum TokenRole {
  headerMarkerRole,  // the marker "#" that opens a section
  categoryRole,      // the category name after it
  itemRole,          // an item, compared with the entry
};

// Tells what tok, read at place, is to the scan, and moves place on to where
// the next token stands; returns its role.
inline TokenRole stepReadingPlace(ReadingPlace& place, std::string_view tok) {
  switch (place) {
    case atCategory:
      place = atFirstItem;
      return categoryRole;
    case atIterationStart:
      if (tok == headerMarker) {
        place = atCategory;
        return headerMarkerRole;
      }
      return itemRole;
    case atFirstItem:
      place = atIterationStart;
      return itemRole;
  }
  return itemRole;
}
