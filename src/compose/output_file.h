// The composed text file: its name, asked at start-up in compose mode, and
// the composition written to it at quit.
#pragma once

#include <cstdio>
#include <string>

extern std::string outputFileName;  // the file name as typed, held whole
extern std::FILE* outputStream;     // open only while the composition is written

// Asks for the output file and sets modeOfOutput[1]; returns 1, or 0 at end of input.
int askOutputFileName();
// Writes text, group and word to the named file; returns 0, or -1 when the
// file cannot be opened, written or closed.
int writeComposedText();
