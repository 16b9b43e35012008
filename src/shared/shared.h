// What several subsystems share: the mode flags that the dialogue chooses
// and compose mode reads and sets, and the bytes that separate words, in
// typed input and in the dictionary alike.
#pragma once

extern int modeOfOutput[2];  // [0]: 1 = compose mode, 0 = plain; [1]: 1 = write the composed file at quit

// Tells whether a byte separates words: blank, tab, line feed, vertical
// tab, form feed or carriage return.
inline bool isTokenSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
