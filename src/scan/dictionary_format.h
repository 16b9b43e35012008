// What a dictionary file is made of, as the translator's scan reads it: the
// bytes that separate tokens, the header marker and the category that ends
// the dictionary, and where each token stands in the scan's iterations.
//
// An iteration of the scan reads one token and compares it with the entry,
// unless that token is the header marker: then the next token is the
// section's category name and the one after it an item, compared without a
// test for the marker.
#pragma once

#include <string_view>

// The dictionary's file name, in the working directory.
inline constexpr const char* dictionaryFileName = "units.dat";
// The marker that opens a section.
inline constexpr std::string_view headerMarker = "#";
// The category in which a scan stops when its term is missing.
inline constexpr std::string_view notFoundCategory = "#end";

// Tells whether a byte separates tokens (and typed words): blank, tab, line
// feed, vertical tab, form feed or carriage return.  Every other byte, from
// 0x80 up included, belongs to a token.
inline bool isTokenSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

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

// Tells what a token, read at place, is to the scan, given whether it is the
// header marker, and moves place on to where the next token stands; returns
// its role.
inline TokenRole stepReadingPlace(ReadingPlace& place, bool isMarker) {
  switch (place) {
    case atCategory:
      place = atFirstItem;
      return categoryRole;
    case atIterationStart:
      if (isMarker) {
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

// stepReadingPlace for a token held whole.
inline TokenRole stepReadingPlace(ReadingPlace& place, std::string_view tok) {
  return stepReadingPlace(place, tok == headerMarker);
}
