// The composed text file: its name, asked at start-up in compose mode, and
// the composition written to it at quit.
#pragma once

#include <cstdio>
#include <string>

extern std::string outputFileName;  // the file name as typed, held whole
extern std::FILE* outputStream;     // open only while the composition is written
extern int outputFileError;         // why the last save to the file failed (an errno), or 0

// The end of a rescue file's name, after the chosen name's last part; six
// letters follow it that make the name one of its own.
inline constexpr const char* rescueSuffix = ".rescue-";

// Asks for the output file and sets modeOfOutput[1]: a name that begins
// with "#" chooses no file.  A chosen name that plainly cannot be written
// (see findOutputFileFault) is warned of on standard error at once, so that
// the user may start again with another; the dialogue goes on as ever.
// Returns 1, or 0 at end of input or once an end signal was caught (no file
// is then chosen).
int askOutputFileName();
// Tells why a file of this name could not be written, as far as can be
// known before writing it: the name is a directory, a file the program may
// not write, or a new file in a directory that does not exist or that the
// program may not write to; returns that errno, or 0 when nothing stands in
// the way.
int findOutputFileFault(const std::string& name);
// Writes text, group and word to the file named outputFileName, holding
// SIGHUP and SIGTERM back meanwhile.  A regular file (or, through symbolic
// links, the file they lead to) or a name of no file yet is replaced by a
// temporary file of the same directory, flushed to disk and renamed over it,
// with the old file's permission bits, owner and group (a new file: 0666
// less the umask); a failure then leaves the old file whole and no temporary
// file behind.  The temporary file has no name until its text is complete
// where the file system allows it, so that even SIGKILL leaves nothing; a
// named one is removed when Ctrl-C, Ctrl-\ or the file size limit ends the
// process meanwhile.  A file of several hard links, one the program may not
// write, a device, a FIFO, one of the program's standard streams, a symbolic
// link to nothing, or a name whose directory takes no temporary file (or
// whose owner cannot be kept) is written in place: a regular file only once
// room for the whole text is reserved, a FIFO only when someone reads it.
// Returns 0, or -1 when the name holds a zero byte, when the file cannot be
// opened (a FIFO without a reader), reserved, written, flushed or renamed,
// or when the temporary file cannot be made for want of room (the old file
// is then left as it was); outputFileError then tells why.
int writeComposedText();
// Writes text, group and word to a rescue file of their own, a new file
// (mode 0600) created exclusively with the chosen name's last part,
// rescueSuffix and six letters: beside the chosen name (unless it is a
// device), else in the working directory, else in $HOME, else in $TMPDIR
// or /tmp, the first place where the whole text can be written and flushed
// to disk (a failed attempt leaves nothing behind).  Returns 0 with the file's name in path, or -1 when it
// could be written nowhere.
int rescueComposedText(std::string& path);
// Writes the composition to the chosen file as writeComposedText does; when
// that fails, says why on standard error, writes a rescue file and says
// where it is (or that there is none); returns 0 when the chosen file got
// the composition, -1 otherwise.
int keepComposition();
