#include "check/check.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "scan/dictionary_format.h"
#include "edit_distance/edit_distance.h"
#include "check/findings.h"
#include "scan/token_reader.h"
#include "check/token_set.h"
#include "cli/command_line.h"
#include "cli/progress.h"

namespace {

// Longest piece of a token quoted in a message; the rest is cut to "...".
constexpr std::size_t shownTokenLimit = 60;
constexpr std::string_view hintCategory = "disambiguation_of_entries";
// What a hint puts between the terms it names.
constexpr char hintSeparator = '|';
// The UTF-8 byte-order mark, which some editors put in front of a file.
constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
// The name in findings and messages of the standard input, given as "-".
constexpr const char* standardInputName = "<stdin>";
// Bytes at the start of the file in which zero bytes tell UTF-16 text.
constexpr std::uint64_t utf16ProbeBytes = 256;
// Zero bytes, all at even or all at odd offsets there, that tell UTF-16.
constexpr std::uint64_t utf16ZeroLeast = 4;

// The words that the dialogue takes, typed at its prompt, as commands
// rather than terms to look up.
struct DialogueCommand {
  std::string_view word;
  bool inPlainMode;    // a command in plain mode too (it always is in compose mode)
  const char* effect;  // what typing it does instead
};
constexpr DialogueCommand dialogueCommands[] = {
    {"#q", true, "quits the dialogue"},
    {"#h", true, "shows the help"},
    {"#w", false, "ends the word being composed"},
    {"#g", false, "ends the group being composed"},
};

// Finds the dialogue command that word is; returns it, or null.
const DialogueCommand* findDialogueCommand(std::string_view word) {
  for (const DialogueCommand& command : dialogueCommands)
    if (word == command.word) return &command;
  return nullptr;
}

// The kinds of an item token, as recorded in the set of tokens met: how the
// scan meets it where it first stands.
constexpr unsigned itemIsTerm = 1;    // a term (rather than a result)
constexpr unsigned itemAfterEnd = 2;  // in the category "#end"

// Tokens up to this length are held whole as they are read (the reader
// never streams them); a longer one is kept by its place and hashes.
constexpr std::size_t keptTokenLimit = tokenCarryLimit;
// Bytes kept of a token's start for the messages: room past the part quoted
// for a character that crosses the cut, and for a byte-order mark in front.
constexpr std::size_t headLimit = shownTokenLimit + 8;
// Bytes of a folded category name kept: more than the longest name of a
// compose-mode category and the two edits allowed.
constexpr std::size_t foldedLimit = 32;
// Bytes of two long tokens compared at a time when they are read again.
constexpr std::size_t rereadPiece = 64 * 1024;
// No offset: nothing found.
constexpr std::uint64_t noOffset = ~std::uint64_t{0};

struct InvisibleCharacters;

// The first control byte and the first invisible character of a token,
// found as its pieces are read.
struct HiddenScan {
  std::uint64_t controlAt = noOffset;    // the control byte's offset in the token
  unsigned char control = 0;
  std::uint64_t invisibleAt = noOffset;  // the invisible character's offset in the token
  std::string invisibleBytes;
  char32_t code = 0;
  const InvisibleCharacters* run = nullptr;  // the run that holds it; null: none found
  std::string cut;  // the start of a character that the end of the last piece cut
};

// A term that a hint names, as it is read.
struct NameRead {
  std::uint64_t length = 0;
  std::string bytes;  // all of it, or its first headLimit bytes when it is longer than keptTokenLimit
  LongTokenKey key;   // for a longer one
};

// What the checker keeps of the token just read: never more than
// keptTokenLimit of its bytes, whatever its length.
struct TokenRead {
  std::uint64_t offset = 0;  // file offset of its first byte
  std::uint64_t length = 0;
  bool firstOfFile = false;
  std::string_view whole;    // all its bytes, when at most keptTokenLimit (valid until the next read)
  std::string head;          // its first headLimit bytes
  LongTokenKey key;          // a longer one's place and hashes
  std::size_t markBytes = 0;  // bytes of a UTF-8 byte-order mark in front of the file's first token
  HiddenScan hidden;
  bool isCategory = false;   // read where the scan takes a category name: folded
  std::string folded;        // its first foldedLimit bytes folded
  std::uint64_t foldedLength = 0;
  bool mayBeHint = false;    // read where a hint may stand: its names are collected
  std::vector<NameRead> names;
  NameRead name;             // the name being read
};

// Tells whether the token read is the header marker; returns the answer.
bool isMarkerToken(const TokenRead& tok) { return tok.length == headerMarker.size() && tok.head == headerMarker; }

// A term that a hint names, to be settled at the end of the file, when
// every term is known.
struct NamedTerm {
  std::uint64_t line;  // the hint's line
  std::string hint;    // the start of the hint, for the message
  NameRead name;       // the term named
};

// Everything the check of one file keeps: the scan's reading position, the
// current section, the set of item tokens met so far and the terms that
// hints name.  Nothing else of the file is held.
struct FileCheck {
  const char* name = nullptr;         // the file's name in the findings
  TokenReader* reader = nullptr;      // the open file
  bool canReread = false;             // the file can be read again at an offset
  std::uint64_t startOffset = 0;      // file offset where the reading began (standard input may stand past the start)
  int rereadFailure = 0;              // errno of a failed read of a long token again, or 0
  std::FILE* out = nullptr;           // where the findings are written
  TokenSet seen;                      // every item token met, with its first place
  ReadingPlace place = atIterationStart;  // what the next token is to the scan
  bool inSection = false;             // a header has been read
  std::string category;               // the category now in force
  std::uint64_t headerLine = 0;       // line of the current section's header marker
  std::uint64_t markerLine = 0;       // line of the marker whose header is being read
  std::uint64_t itemCount = 0;        // items of the current section (or before the first header)
  bool itemsWarned = false;           // the section's stray-items warning was given
  bool hiddenPending = false;         // the section's first item was a marker, not yet settled
  std::size_t hiddenFinding = 0;      // index in headerFindings of that section's error
  bool endHidden = false;             // the current section hid the header "# #end"
  std::string lastToken;              // start of the last token the scan leaves as its result
  bool crLineEndsSaid = false;        // the file's CR line ends have been reported
  bool markerAsResult = false;        // the last header marker stood where a result belongs
  std::string markerTerm;             // start of the term that marker followed
  bool encodingSettled = false;       // whether the file looks like UTF-16 has been decided
  std::string_view utf16Mark;         // the UTF-16 byte-order mark the file begins with, if any
  std::uint64_t zerosAt[2] = {0, 0};  // zero bytes at even, at odd offsets in the first probed bytes
  std::uint64_t lastLine = 0;         // line of the file's last token
  std::vector<Finding> headerFindings;  // findings at the current header's line
  HeldFindings itemFindings;            // findings at later lines of the current section
  std::vector<NamedTerm> namedTerms;    // the terms the hints name, in file order
  bool hasErrors = false;               // an error has been found
  int findingsLost = 0;                 // errno of a temporary file that lost findings, or 0
};

// A run of characters that a terminal shows as a blank or as nothing, so
// that a token holding one looks like another.
struct InvisibleCharacters {
  char32_t first, last;  // code points
  const char* name;      // as a message names one of them
  bool blank;            // shows as a blank (rather than as nothing)
};
constexpr InvisibleCharacters invisibleCharacters[] = {
    {0x0080, 0x009f, "a C1 control character", false},
    {0x00a0, 0x00a0, "a no-break space", true},
    {0x00ad, 0x00ad, "a soft hyphen", false},
    {0x034f, 0x034f, "a combining grapheme joiner", false},
    {0x061c, 0x061c, "an Arabic letter mark", false},
    {0x115f, 0x1160, "a Hangul filler", true},
    {0x1680, 0x1680, "an Ogham space mark", true},
    {0x180e, 0x180e, "a Mongolian vowel separator", false},
    {0x2000, 0x200a, "a typographic space", true},
    {0x200b, 0x200b, "a zero-width space", false},
    {0x200c, 0x200d, "a zero-width joiner or non-joiner", false},
    {0x200e, 0x200f, "a direction mark", false},
    {0x2028, 0x2029, "a line or paragraph separator", true},
    {0x202a, 0x202e, "a direction embedding or override", false},
    {0x202f, 0x202f, "a narrow no-break space", true},
    {0x205f, 0x205f, "a mathematical space", true},
    {0x2060, 0x2060, "a word joiner", false},
    {0x2061, 0x2064, "an invisible operator", false},
    {0x2066, 0x2069, "a direction isolate", false},
    {0x206a, 0x206f, "a deprecated format character", false},
    {0x3000, 0x3000, "an ideographic space", true},
    {0x3164, 0x3164, "a Hangul filler", true},
    {0xfeff, 0xfeff, "a zero-width no-break space", false},
    {0xffa0, 0xffa0, "a Hangul filler", true},
    {0xfff9, 0xfffb, "an interlinear annotation character", false},
    {0xe0000, 0xe007f, "a tag character", false},
};

// Finds the run of invisible characters that holds code; returns it, or
// null for a character that shows.
const InvisibleCharacters* findInvisible(char32_t code) {
  for (const InvisibleCharacters& run : invisibleCharacters)
    if (code >= run.first && code <= run.last) return &run;
  return nullptr;
}

// Tells whether a byte is a control byte: one below the blank, or DEL (the
// whitespace bytes among them never stand inside a token).
bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Tells the length of the UTF-8 character that a byte begins; returns it,
// 1 for ASCII, or 0 for a byte that begins none.
std::size_t leadLength(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >= 0xf8 ? 0 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
}

// Reads the UTF-8 character at the start of bytes into code; returns its
// length in bytes, or 0 when the bytes there are not valid UTF-8 (an
// overlong form, a surrogate, a code point past U+10FFFF or a sequence cut
// short included).
std::size_t decodeCharacter(std::string_view bytes, char32_t& code) {
  static constexpr char32_t leastOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
  const unsigned char lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  const std::size_t length = leadLength(lead);
  if (length == 0 || bytes.size() < length) return 0;
  code = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xc0) != 0x80) return 0;
    code = code << 6 | (next & 0x3f);
  }
  if (code < leastOfLength[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

// Appends bytes to text as \xNN each.
void appendEscaped(std::string& text, std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  for (char byte : bytes) {
    const unsigned char c = static_cast<unsigned char>(byte);
    text += "\\x";
    text += digits[c >> 4];
    text += digits[c & 15];
  }
}

// Quotes a token for a message, cut before the first character that ends
// past shownTokenLimit bytes, with control bytes, invisible characters and
// bytes that are not valid UTF-8 written as \xNN; returns the quoted text.
std::string quoteToken(std::string_view tok) {
  std::string quoted = "\"";
  std::size_t i = 0;
  while (i < tok.size()) {
    char32_t code = 0;
    std::size_t length = decodeCharacter(tok.substr(i), code);
    const bool hidden = length == 0 || (length == 1 && isControlByte(static_cast<unsigned char>(code))) ||
                        findInvisible(code);
    length = std::max<std::size_t>(length, 1);
    if (i + length > shownTokenLimit) break;
    if (hidden) {
      appendEscaped(quoted, tok.substr(i, length));
    } else {
      quoted.append(tok, i, length);
    }
    i += length;
  }
  if (i < tok.size()) quoted += "...";
  quoted += '"';
  return quoted;
}

// Folds the next piece of a category name for comparison, ASCII letters to
// small and underscores dropped, counting the folded bytes in length and
// keeping the first limit of them in folded.
void foldPiece(std::string& folded, std::uint64_t& length, std::string_view piece, std::size_t limit) {
  for (char c : piece) {
    if (c == '_') continue;
    ++length;
    if (folded.size() < limit) folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
}

// The categories with a meaning of their own in compose mode, and what
// compose mode fails to do with a category that only looks like one.
struct SpecialCategory {
  std::string_view name;
  const char* lost;
};
constexpr SpecialCategory specialCategories[] = {
    {"prefix", "its results are joined to the word instead of opening a prefix"},
    {"subgroup", "its results do not open a subgroup"},
    {"disambiguation_of_entries",
     "its hints are added to the composition instead of being shown under it"},
};

// Finds the compose-mode category that the category read nearly but not
// exactly spells (letter case, underscores, or at most two letters apart);
// returns its index in specialCategories, or -1.
int findNearSpecialCategory(const TokenRead& name) {
  // Folded longer than what is kept, it is too long to be near any.
  if (name.foldedLength > name.folded.size()) return -1;
  for (int i = 0; i < static_cast<int>(std::size(specialCategories)); ++i) {
    const SpecialCategory& special = specialCategories[i];
    if (name.length == special.name.size() && name.head == special.name) return -1;
    std::string folded;
    std::uint64_t length = 0;
    foldPiece(folded, length, special.name, special.name.size());
    if (countEdits(name.folded, folded, 2) <= 2) return i;
  }
  return -1;
}

// Adds a finding at the current header's line, noting in hasErrors when it
// is an error.
void addHeaderFinding(FileCheck& check, int severity, std::string message) {
  if (severity == severityError) check.hasErrors = true;
  check.headerFindings.push_back({check.headerLine, severity, std::move(message)});
}

// Holds a finding at a line after the section's header until the section
// ends, noting in hasErrors when it is an error.
void addItemFinding(FileCheck& check, std::uint64_t line, int severity, std::string message) {
  if (severity == severityError) check.hasErrors = true;
  holdFinding(check.itemFindings, {line, severity, std::move(message)});
}

// What a token is to the reader of the translator's output, as the
// warnings about bytes hidden in it name it.
enum TokenUse { usedAsTerm, usedAsResult, usedAsCategory };
constexpr const char* tokenUseName[] = {"term", "result", "category"};
constexpr const char* hiddenEffect[] = {
    "so typing the term as it looks never finds it",
    "so the result is shown, and composed, with it unseen",
    ("so the category is shown with it unseen and compose mode never takes it for a name it looks "
     "like"),
};

// Notes in scan the character at offset at of a token, whose bytes begin
// bytes, length of them read as code (length 0: no valid UTF-8), when it is
// the token's first control byte or first invisible character.
void noteHiddenCharacter(HiddenScan& scan, std::string_view bytes, std::size_t length, char32_t code,
                         std::uint64_t at) {
  if (length == 1 && isControlByte(static_cast<unsigned char>(code))) {
    if (scan.controlAt == noOffset) {
      scan.controlAt = at;
      scan.control = static_cast<unsigned char>(code);
    }
  } else if (length > 1 && !scan.run && (scan.run = findInvisible(code))) {
    scan.invisibleAt = at;
    scan.invisibleBytes.assign(bytes.substr(0, length));
    scan.code = code;
  }
}

// Tells whether scan has found all it looks for; returns the answer.
bool isHiddenScanDone(const HiddenScan& scan) { return scan.controlAt != noOffset && scan.run; }

// Scans the characters of bytes that begin at indices from to limit, bytes
// standing at offset base in the token; unless final, stops before one that
// the end of bytes cuts.  Returns the index where it stopped.
std::size_t scanHiddenBytes(HiddenScan& scan, std::string_view bytes, std::uint64_t base, std::size_t from,
                            std::size_t limit, bool final) {
  std::size_t i = from;
  while (i < limit && !isHiddenScanDone(scan)) {
    // Printable ASCII is never hidden, nor any ASCII once the control byte is found.
    const unsigned char asciiBelow = scan.controlAt != noOffset ? 0 : 0x20;
    while (i < limit && static_cast<unsigned char>(bytes[i]) >= asciiBelow &&
           static_cast<unsigned char>(bytes[i]) < 0x7f)
      ++i;
    if (i == limit) break;
    if (!final && i + leadLength(static_cast<unsigned char>(bytes[i])) > bytes.size()) break;
    char32_t code = 0;
    const std::size_t length = decodeCharacter(bytes.substr(i), code);
    noteHiddenCharacter(scan, bytes.substr(i), length, code, base + i);
    i += std::max<std::size_t>(length, 1);
  }
  return i;
}

// Scans the next piece of a token, at offset at in it, from its index from
// on, first completing a character that the last piece cut.
void scanHiddenPiece(HiddenScan& scan, std::string_view piece, std::uint64_t at, std::size_t from) {
  if (!scan.cut.empty()) {
    const std::size_t held = scan.cut.size();
    std::string joined = scan.cut;
    joined.append(piece.substr(0, 4));
    const std::size_t stop = scanHiddenBytes(scan, joined, at - held, 0, held, false);
    scan.cut.clear();
    if (isHiddenScanDone(scan)) return;
    if (stop < held) {
      // The piece is too short to complete it: it waits for the next.
      scan.cut = joined.substr(stop);
      return;
    }
    from = stop - held;
  }
  const std::size_t stop = scanHiddenBytes(scan, piece, at, from, piece.size(), false);
  if (stop < piece.size() && !isHiddenScanDone(scan)) scan.cut.assign(piece.substr(stop));
}

// Ends the scan of a token of length bytes: a character still cut is cut
// by the token's end.
void finishHiddenScan(HiddenScan& scan, std::uint64_t length) {
  if (scan.cut.empty()) return;
  scanHiddenBytes(scan, scan.cut, length - scan.cut.size(), 0, scan.cut.size(), true);
  scan.cut.clear();
}

// Warns of the first control byte and of the first invisible character in
// the token read (after a byte-order mark in front of the file, already
// reported), at line, or at the header's line for a category.
void warnOfHiddenBytes(FileCheck& check, const TokenRead& tok, TokenUse use, std::uint64_t line) {
  const HiddenScan& scan = tok.hidden;
  std::vector<std::string> messages;
  const std::string subject = std::string(tokenUseName[use]) + " " + quoteToken(tok.head) + " holds ";
  if (scan.controlAt != noOffset) {
    std::string byte;
    appendEscaped(byte, std::string_view(reinterpret_cast<const char*>(&scan.control), 1));
    messages.push_back(subject + "the control byte " + byte +
                       ", which no one can type and a terminal shows as nothing, " + hiddenEffect[use] +
                       "; remove it");
  }
  if (scan.run) {
    char point[16];
    std::snprintf(point, sizeof point, "U+%04X", static_cast<unsigned>(scan.code));
    std::string bytes;
    appendEscaped(bytes, scan.invisibleBytes);
    messages.push_back(subject + scan.run->name + " (" + point + ", the bytes " + bytes + "), which " +
                       (scan.run->blank ? "looks like a blank" : "shows as nothing") + ", " +
                       hiddenEffect[use] + "; remove it");
  }
  // Both kinds in one token come in the order they stand in it.
  if (messages.size() == 2 && scan.invisibleAt < scan.controlAt) std::swap(messages[0], messages[1]);
  for (std::string& message : messages) {
    if (use == usedAsCategory) {
      addHeaderFinding(check, severityWarning, std::move(message));
    } else {
      addItemFinding(check, line, severityWarning, std::move(message));
    }
  }
}

// Completes the error of a section whose first item was a header marker,
// now that the token after that marker is known (null at end of file).
void settleHiddenHeader(FileCheck& check, const std::string_view* next) {
  if (!check.hiddenPending) return;
  check.hiddenPending = false;
  std::string section = quoteToken(check.category);
  std::string message = "section " + section + " has no items, so the translator reads ";
  if (next && *next == notFoundCategory) {
    check.endHidden = true;
    message += "the header \"# #end\" after it as two items of " + section +
               ": the category \"#end\" is never reached, and every term that is not in the "
               "dictionary is reported as found in " + section;
  } else if (next && *next != headerMarker) {
    message += "the header " + quoteToken("# " + std::string(*next)) + " after it as two items of " +
               section + ", and the terms after that header are found in " + section;
  } else {
    message += "the header marker \"#\" after it as an item of " + section;
  }
  message += "; give " + section + " its pairs or remove its header";
  check.headerFindings[check.hiddenFinding].message = std::move(message);
}

// Notes the zero bytes among bytes, which stand offset bytes after where the
// reading began, that fall in the first utf16ProbeBytes read, and a UTF-16
// byte-order mark at the start.
void noteEncoding(FileCheck& check, std::string_view bytes, std::uint64_t offset) {
  if (check.encodingSettled || offset >= utf16ProbeBytes) return;
  if (offset == 0 && bytes.size() >= 2) {
    if (bytes.substr(0, 2) == "\xff\xfe") check.utf16Mark = "a little-endian byte-order mark, FF FE";
    if (bytes.substr(0, 2) == "\xfe\xff") check.utf16Mark = "a big-endian byte-order mark, FE FF";
  }
  const std::size_t probed = std::min<std::uint64_t>(bytes.size(), utf16ProbeBytes - offset);
  for (std::size_t i = 0; i < probed; ++i) check.zerosAt[(offset + i) % 2] += bytes[i] == '\0';
}

// Decides whether the file looks like UTF-16 and if so reports it at line
// 1.  Called before any finding of the file is written, so that this one
// comes first.
void settleEncoding(FileCheck& check) {
  if (check.encodingSettled) return;
  check.encodingSettled = true;
  // The ASCII characters of UTF-16 text, blanks and line ends among them,
  // each hold a zero byte: at odd offsets little-endian, at even ones big.
  std::string why(check.utf16Mark);
  if (why.empty() && check.zerosAt[0] == 0 && check.zerosAt[1] >= utf16ZeroLeast)
    why = "zero bytes at odd offsets, as little-endian UTF-16 has them";
  if (why.empty() && check.zerosAt[1] == 0 && check.zerosAt[0] >= utf16ZeroLeast)
    why = "zero bytes at even offsets, as big-endian UTF-16 has them";
  if (why.empty()) return;
  check.hasErrors = true;
  writeFinding(check.out, check.name,
               {1, severityError,
                "the file looks like UTF-16 (" + why +
                    "), but the translator reads the dictionary as bytes: each character's two bytes "
                    "are read as they stand, so no header is seen and no term typed is ever found; "
                    "save the file as UTF-8, without a byte-order mark"});
}

// Ends the current section (or the items before the first header): reports
// an odd number of items at the header's line and writes the section's
// findings, those at the header's line first.
void finishSection(FileCheck& check) {
  settleEncoding(check);
  if (check.inSection && check.category != notFoundCategory && check.itemCount % 2 != 0) {
    addHeaderFinding(check, severityError,
                     "section " + quoteToken(check.category) + " has an odd number of items (" +
                         std::to_string(check.itemCount) +
                         "), so a term has no result of its own: the translator shows the token "
                         "after it (the next term, or the \"#\" of the next header) as its result "
                         "and the pairs after it are shifted; add the missing result or remove the "
                         "extra item");
  }
  for (const Finding& finding : check.headerFindings) writeFinding(check.out, check.name, finding);
  int lost = writeHeldFindings(check.itemFindings, check.out);
  if (lost != 0 && check.findingsLost == 0) check.findingsLost = lost;
  check.headerFindings.clear();
  // A file that ends in a header marker ends the section at the marker and
  // again at the end of the file: its items are counted once.
  check.itemCount = 0;
}

// Reports, at its line, a header marker that stood where the result of the
// term before it on that line belongs, now that the category it starts is
// known (null when the file ended after it).
void reportMarkerAsResult(FileCheck& check, const std::string_view* category) {
  if (!check.markerAsResult) return;
  check.markerAsResult = false;
  const std::string term = quoteToken(check.markerTerm);
  check.hasErrors = true;
  check.headerFindings.push_back(
      {check.markerLine, severityError,
       "the \"#\" after the term " + term + " on this line is read as a header marker: it starts " +
           (category ? "a header whose category is " + quoteToken(*category)
                     : std::string("a header that the file ends before naming")) +
           ", and " + term + " has no result of its own (a lookup of it shows the \"#\"); a result "
           "cannot be \"#\" alone, so give " + term + " another one (or put a header meant here on "
           "a line of its own)"});
}

// Takes a header's category name: starts its section and warns of a name
// that nearly spells one of the compose-mode categories.
void readCategory(FileCheck& check, const TokenRead& tok) {
  const std::string_view name = tok.head;
  check.inSection = true;
  check.category.assign(name);
  check.headerLine = check.markerLine;
  check.itemCount = 0;
  check.itemsWarned = false;
  check.endHidden = false;
  reportMarkerAsResult(check, &name);
  int near = findNearSpecialCategory(tok);
  if (near >= 0) {
    const SpecialCategory& special = specialCategories[near];
    addHeaderFinding(check, severityWarning,
                     "category " + quoteToken(name) + " is not \"" + std::string(special.name) +
                         "\", so compose mode treats it as an ordinary category and " +
                         special.lost + "; write the name exactly \"" + std::string(special.name) +
                         "\" if that is what you meant");
  }
  warnOfHiddenBytes(check, tok, usedAsCategory, check.headerLine);
}

// Notes the terms the hint read names (its pieces between "|"; empty
// pieces name nothing), to be looked up when the whole file is known, and
// warns at once of each that is a dialogue command.
void noteHint(FileCheck& check, TokenRead& tok, std::uint64_t line) {
  for (NameRead& name : tok.names) {
    if (const DialogueCommand* command = findDialogueCommand(name.bytes)) {
      // Hints are shown only in compose mode, where every command is one.
      addItemFinding(check, line, severityWarning,
                     "hint " + quoteToken(tok.head) + " names " + quoteToken(name.bytes) +
                         ", which no one can look up: compose mode, where hints are shown, takes it "
                         "typed as the command that " + command->effect +
                         "; rename that term and change the hint");
    }
    check.namedTerms.push_back({line, tok.head, std::move(name)});
  }
}

// Tells whether the bytes at file offsets a and b, length of each, are the
// same, reading them again piece by piece; returns the answer.  A read that
// fails is noted in check and answers no.  From a file that cannot be read
// again, the equal length and hashes that the caller found must do.
bool sameFileBytes(FileCheck& check, std::uint64_t a, std::uint64_t b, std::uint64_t length) {
  if (!check.canReread) return true;
  std::string left, right;
  for (std::uint64_t done = 0; done < length;) {
    const std::uint64_t count = std::min<std::uint64_t>(length - done, rereadPiece);
    if (check.reader->readAt(a + done, count, left) != 0 || check.reader->readAt(b + done, count, right) != 0) {
      if (check.rereadFailure == 0) check.rereadFailure = errno ? errno : EIO;
      return false;
    }
    if (left != right) return false;
    done += count;
  }
  return true;
}

// Returns how the set of tokens met compares the long token key with an
// earlier one.
SameLongToken compareLongToken(FileCheck& check, const LongTokenKey& key) {
  return [&check, &key](std::uint64_t earlierOffset) {
    return sameFileBytes(check, key.offset, earlierOffset, key.length);
  };
}

// Warns, at its hint's line, of each named term that no lookup finds as a
// term.
void settleNamedTerms(FileCheck& check) {
  for (const NamedTerm& named : check.namedTerms) {
    TokenMark first;
    std::string why;
    const bool found = named.name.length > keptTokenLimit
                           ? findLongToken(check.seen, named.name.key, compareLongToken(check, named.name.key), first)
                           : findToken(check.seen, named.name.bytes, first);
    if (!found) {
      why = "it is not in the dictionary; add an entry for it or change the hint";
    } else if (first.kind & itemAfterEnd) {
      why = "it stands only after the header \"# #end\", where the translator says the term was "
            "not in the database; move it above that header";
    } else if (!(first.kind & itemIsTerm)) {
      why = "the translator meets it first as the result at line " + std::to_string(first.line) +
            " and shows the token after that result; rename that result or change the hint";
    } else {
      continue;
    }
    writeFinding(check.out, check.name,
                 {named.line, severityWarning,
                  "hint " + quoteToken(named.hint) + " names " + quoteToken(named.name.bytes) +
                      ", which no lookup finds as a term: " + why});
  }
  check.namedTerms.clear();
}

// Warns, at line, of a term that the dialogue takes as a command when it
// is typed.
void warnOfCommandTerm(FileCheck& check, std::string_view term, std::uint64_t line) {
  const DialogueCommand* command = findDialogueCommand(term);
  if (!command) return;
  const std::string quoted = quoteToken(term);
  addItemFinding(check, line, severityWarning,
                 "term " + quoted +
                     (command->inPlainMode
                          ? " is never looked up: typing it, in plain and compose mode alike, "
                          : " is never looked up in compose mode: typing it there ") +
                     command->effect +
                     (command->inPlainMode ? "" : " (plain mode looks it up)") + "; rename the term");
}

// Takes one item as the scan compares it: notes stray items, duplicate and
// shadowed terms, a section without items and the terms a hint names, and
// records the item in the set of tokens met.
void readItem(FileCheck& check, TokenRead& tok, std::uint64_t line, bool firstOfSection) {
  check.lastToken.assign(tok.head);
  bool afterEnd = check.inSection && check.category == notFoundCategory;
  bool term = check.itemCount % 2 == 0;
  ++check.itemCount;
  if (firstOfSection && isMarkerToken(tok) && !afterEnd) {
    check.hiddenPending = true;
    check.hiddenFinding = check.headerFindings.size();
    addHeaderFinding(check, severityError, "");
  } else if (!check.itemsWarned && !check.inSection) {
    check.itemsWarned = true;
    addItemFinding(check, line, severityWarning,
                   "items before the first header belong to no section: a term found here is shown "
                   "with the category of the previous lookup (an empty one on the first lookup); put "
                   "a header \"# CATEGORY\" above them");
  } else if (!check.itemsWarned && afterEnd) {
    check.itemsWarned = true;
    addItemFinding(check, line, severityWarning,
                   "items after the header \"# #end\" are never found: the translator stops there "
                   "in the category \"#end\" and says the term was not in the database; move them "
                   "above that header");
  }
  if (!afterEnd) warnOfHiddenBytes(check, tok, term ? usedAsTerm : usedAsResult, line);
  if (term && !afterEnd) warnOfCommandTerm(check, tok.head, line);
  if (!term && check.inSection && !afterEnd && check.category == hintCategory) noteHint(check, tok, line);
  TokenMark earlier;
  unsigned kind = (term ? itemIsTerm : 0) | (afterEnd ? itemAfterEnd : 0);
  const bool met = tok.length > keptTokenLimit
                       ? noteLongToken(check.seen, tok.key, {line, kind}, compareLongToken(check, tok.key), earlier)
                       : noteToken(check.seen, tok.whole, {line, kind}, earlier);
  if (!met) return;
  if (!term || afterEnd || check.hiddenPending) return;
  std::string at = std::to_string(earlier.line);
  if (earlier.kind & itemIsTerm) {
    addItemFinding(check, line, severityWarning,
                   "duplicate term " + quoteToken(tok.head) + " (first at line " + at +
                       "): the translator stops at the first one, so this entry is never reached; "
                       "remove one of them");
  } else {
    addItemFinding(check, line, severityWarning,
                   "term " + quoteToken(tok.head) + " equals the result at line " + at +
                       ", which the translator compares first: typing it shows the token after that "
                       "result instead of this entry's result; rename the result or the term");
  }
}

// Takes one token of the file in the scan's order.
void readFileToken(FileCheck& check, TokenRead& tok, std::uint64_t line) {
  const std::string_view head = tok.head;
  settleHiddenHeader(check, &head);
  const std::uint64_t lineBefore = std::exchange(check.lastLine, line);
  const bool firstItem = check.place == atFirstItem;
  switch (stepReadingPlace(check.place, isMarkerToken(tok))) {
    case headerMarkerRole:
      // A marker in a result's place, on its term's line, was most likely
      // meant as that result; one on a line of its own starts a header.
      if (check.itemCount % 2 != 0 && lineBefore == line &&
          !(check.inSection && check.category == notFoundCategory)) {
        check.markerAsResult = true;
        check.markerTerm = check.lastToken;
      }
      finishSection(check);
      check.lastToken.assign(tok.head);
      check.markerLine = line;
      break;
    case categoryRole:
      readCategory(check, tok);
      break;
    case itemRole:
      readItem(check, tok, line, firstItem);
      break;
  }
}

// Reports that the file does not end with "# #end", and what a missing term
// then shows.
void reportMissingEnd(FileCheck& check) {
  std::string message = "the file does not end with the header \"# #end\", so a term that is not "
                        "in the dictionary is reported as found: ";
  if (check.lastLine == 0) {
    message = "the file is empty, so every term typed is reported as found, with an empty result "
              "and an empty category; write its sections and end it with the header \"# #end\"";
  } else if (check.inSection) {
    message += "plain mode shows " + quoteToken(check.lastToken) + " as its result in the category " +
               quoteToken(check.category) + "; end the file with the header \"# #end\"";
  } else {
    message += "it has no header at all, and plain mode shows " + quoteToken(check.lastToken) +
               " as its result in the category of the previous lookup; put the items under "
               "headers and end the file with the header \"# #end\"";
  }
  check.hasErrors = true;
  writeFinding(check.out, check.name, {check.lastLine == 0 ? 1 : check.lastLine, severityError, message});
}

// Says that the file ends its lines with a carriage return alone, at line,
// the first line it ends so; the finding is held with the section's while
// the file is read, and written at once at its end.
void reportCrLineEnds(FileCheck& check, std::uint64_t line, bool atEnd) {
  check.crLineEndsSaid = true;
  Finding finding{line, severityWarning,
                  "the file uses CR line ends, the first at the end of this line: the translator "
                  "reads a carriage return as a blank, so nothing changes for it, but tools that end "
                  "lines only at line feeds see fewer lines; these findings count a CR, an LF or a "
                  "CRLF as one line end"};
  if (atEnd) {
    writeFinding(check.out, check.name, finding);
  } else {
    holdFinding(check.itemFindings, std::move(finding));
  }
}

// Ends the file: writes the last section's findings, reports a last header
// that is not "#end" and CR line ends first met after the last token (at
// loneCrLine, 0 for none), then the terms named by hints that no lookup
// finds.
void finishFile(FileCheck& check, std::uint64_t loneCrLine) {
  settleHiddenHeader(check, nullptr);
  settleEncoding(check);
  reportMarkerAsResult(check, nullptr);
  finishSection(check);
  if (!(check.inSection && check.category == notFoundCategory) && !check.endHidden) reportMissingEnd(check);
  if (loneCrLine != 0 && !check.crLineEndsSaid) reportCrLineEnds(check, loneCrLine, true);
  settleNamedTerms(check);
}

// Reports the byte-order mark in front of the file's first token, whose
// bytes after the mark are rest.
void reportByteOrderMark(FileCheck& check, std::string_view rest, std::uint64_t line) {
  std::string effect;
  if (rest == headerMarker) {
    effect = ": the first header marker is then an ordinary item, and the first section's items "
             "are found with the category of the previous lookup (an empty one on the first lookup)";
  } else if (rest.empty()) {
    effect = ", an item before the first header";
  } else {
    effect = ", so typing " + quoteToken(rest) + " does not find it";
  }
  addItemFinding(check, line, severityError,
                 "the file begins with a UTF-8 byte-order mark (the bytes EF BB BF), which the "
                 "translator reads as part of the first token" + effect +
                     "; save the file without a byte-order mark");
}

// Makes tok ready for the next token of the file, noting what the scan
// will take it for where that decides what is kept of it.
void startTokenRead(const FileCheck& check, TokenRead& tok, bool firstOfFile) {
  tok.firstOfFile = firstOfFile;
  tok.whole = {};
  tok.head.clear();
  tok.key = LongTokenKey{};
  tok.markBytes = 0;
  tok.hidden = HiddenScan{};
  tok.isCategory = check.place == atCategory;
  tok.folded.clear();
  tok.foldedLength = 0;
  // Where readItem takes a result for a hint (a header marker there never is one).
  tok.mayBeHint = check.place != atCategory && check.itemCount % 2 != 0 && check.inSection &&
                  check.category == hintCategory;
  tok.names.clear();
  tok.name = NameRead{};
}

// Adds bytes, which stand at file offset offset, to the name being read.
void extendName(NameRead& name, std::string_view bytes, std::uint64_t offset) {
  if (name.length == 0) name.key.offset = offset;
  const bool wasLong = name.length > keptTokenLimit;
  name.length += bytes.size();
  if (name.length <= keptTokenLimit) {
    name.bytes.append(bytes);
    return;
  }
  if (!wasLong) {
    // Grown too long to be held: hashed from its start, its head kept.
    hashTokenPiece(name.key, reinterpret_cast<const unsigned char*>(name.bytes.data()), name.bytes.size());
    name.bytes.resize(std::min(name.bytes.size(), headLimit));
  }
  hashTokenPiece(name.key, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (name.bytes.size() < headLimit) name.bytes.append(bytes.substr(0, headLimit - name.bytes.size()));
}

// Ends the name being read at a "|" or at the token's end; an empty one
// names nothing.
void endName(TokenRead& tok) {
  if (tok.name.length > 0) {
    tok.name.key.length = tok.name.length;
    if (tok.name.length > keptTokenLimit) finishTokenHash(tok.name.key);
    tok.names.push_back(std::move(tok.name));
  }
  tok.name = NameRead{};
}

// Takes the next piece of the token being read, at offset at in it: keeps
// its head, hashes a long token (isLong), and does every test of its bytes
// that the rules need, so that nothing more of it must be held.
void takeTokenPiece(FileCheck& check, TokenRead& tok, std::string_view piece, std::uint64_t at, bool isLong) {
  if (tok.head.size() < headLimit) tok.head.append(piece.substr(0, headLimit - tok.head.size()));
  if (isLong) hashTokenPiece(tok.key, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  noteEncoding(check, piece, tok.offset + at - check.startOffset);
  std::size_t from = 0;
  if (tok.firstOfFile && at == 0 && piece.substr(0, byteOrderMark.size()) == byteOrderMark)
    from = tok.markBytes = byteOrderMark.size();
  scanHiddenPiece(tok.hidden, piece, at, from);
  if (tok.isCategory) foldPiece(tok.folded, tok.foldedLength, piece, foldedLimit);
  if (tok.mayBeHint) {
    for (std::size_t start = 0;;) {
      const std::size_t stop = std::min(piece.find(hintSeparator, start), piece.size());
      if (stop > start) extendName(tok.name, piece.substr(start, stop - start), tok.offset + at + start);
      if (stop == piece.size()) break;
      endName(tok);
      start = stop + 1;
    }
  }
}

// Ends the token read, of the place given and held whole in whole unless
// it was streamed.
void finishTokenRead(TokenRead& tok, const TokenPlace& place, std::string_view whole) {
  tok.whole = tok.length <= keptTokenLimit ? whole : std::string_view();
  tok.key.offset = place.offset;
  tok.key.length = place.length;
  if (tok.length > keptTokenLimit) finishTokenHash(tok.key);
  finishHiddenScan(tok.hidden, tok.length);
  if (tok.mayBeHint) endName(tok);
}

}  // namespace

int checkDictionaryFile(const char* path, std::FILE* out) {
  static TokenReader reader;
  bool standardInput = std::strcmp(path, "-") == 0;
  FileCheck check;
  check.name = standardInput ? standardInputName : path;
  check.itemFindings.file = check.name;
  check.out = out;
  check.reader = &reader;
  errno = 0;
  int got = readFailed;
  int failure = 0;
  reader.onBlockRead = progressEnabled ? noteProgress : nullptr;
  try {
    got = standardInput ? reader.openDescriptor(STDIN_FILENO) : reader.open(path);
    if (got == 0) startProgress(check.name, reader.fd);
    // A pipe cannot be read again at all; places in a file are file
    // offsets, also when standard input stood past its start.
    check.canReread = got == 0 && !reader.noteMayBlock();
    check.startOffset = reader.offsetOf(reader.pos);
    TokenRead tok;
    TokenPlace place;
    std::string_view whole;
    for (bool first = true; got == 0 || got == readToken; first = false) {
      startTokenRead(check, tok, first);
      // A token too long for the buffer comes in pieces, each taken as it comes.
      got = reader.nextPieces(place, whole, [&](const unsigned char* bytes, std::size_t count, std::uint64_t at) {
        tok.offset = place.offset;
        takeTokenPiece(check, tok, {reinterpret_cast<const char*>(bytes), count}, at, true);
      });
      if (got != readToken) break;
      tok.offset = place.offset;
      tok.length = place.length;
      if (!whole.empty()) takeTokenPiece(check, tok, whole, 0, whole.size() > keptTokenLimit);
      finishTokenRead(tok, place, whole);
      // Every byte that tells UTF-16 has been seen: said before any other finding.
      if (tok.offset + tok.length - check.startOffset >= utf16ProbeBytes) settleEncoding(check);
      // Before the token's own findings, since the line end lies before it.
      if (reader.loneCrLine != 0 && !check.crLineEndsSaid) reportCrLineEnds(check, reader.loneCrLine, false);
      if (tok.markBytes != 0) reportByteOrderMark(check, std::string_view(tok.head).substr(tok.markBytes), reader.line);
      readFileToken(check, tok, reader.line);
      if (check.rereadFailure != 0) break;
    }
    failure = errno;
    if (got != readFailed && check.rereadFailure == 0) finishFile(check, reader.loneCrLine);
    if (check.rereadFailure != 0) {
      got = readFailed;
      failure = check.rereadFailure;
    }
  } catch (const std::bad_alloc&) {
    // A set of tokens too large for memory: the file cannot be checked,
    // which is said like a file that cannot be read.
    got = readFailed;
    failure = ENOMEM;
  }
  endProgress();
  reader.close();
  if (got == readFailed) {
    dropHeldFindings(check.itemFindings);
    std::fflush(out);  // the findings so far come before the message where both meet
    report(check.name, "cannot read", failure);
    return checkUnreadable;
  }
  if (check.findingsLost != 0) {
    // A report with findings missing must not pass for a complete one.
    std::fflush(out);
    report(check.name, "findings lost: temporary file", check.findingsLost);
    return checkUnreadable;
  }
  return check.hasErrors ? checkHasErrors : checkClean;
}
