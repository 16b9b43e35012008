#include "compose/output_file.h"

#include "compose/compose.h"
#include "console/console.h"
#include "shared/shared.h"

std::string outputFileName;
std::FILE* outputStream = nullptr;

// Asks for the output file and sets modeOfOutput[1]; returns 1, or 0 at end of input.
int askOutputFileName() {
  writeText("Write to which file (# if no file)? ");
  if (!readWord(outputFileName)) {
    modeOfOutput[1] = 0;
    return 0;
  }
  // Only the first character counts: "#" and "#out.txt" alike mean no file.
  modeOfOutput[1] = outputFileName[0] == '#' ? 0 : 1;
  return 1;
}

// Writes one piece of the composition to the output stream; returns true when all of it went.
static bool writePiece(const std::string& piece) {
  return piece.empty() || std::fwrite(piece.data(), 1, piece.size(), outputStream) == piece.size();
}

// Writes text, group and word to the named file; returns 0, or -1 when the
// file cannot be opened, written or closed.
int writeComposedText() {
  // A zero byte would silently cut the name and write some other file.
  if (outputFileName.find('\0') != std::string::npos) return -1;
  outputStream = std::fopen(outputFileName.c_str(), "w");
  if (!outputStream) return -1;
  bool written = writePiece(text) && writePiece(group) && writePiece(word);
  // A full disk often shows only when the stream's buffer goes out at close.
  bool closed = std::fclose(outputStream) == 0;
  outputStream = nullptr;
  return written && closed ? 0 : -1;
}
