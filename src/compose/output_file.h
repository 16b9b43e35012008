// The composed text file: its name, asked at start-up in compose mode, and
// the composition written to it at quit.
#pragma once

#include <cstdio>
#include <string>

extern std::string outputFileName;  // the file name as typed, held whole
extern std::FILE* outputStream;     // open only while the composition is written

// Asks for the output file and sets modeOfOutput[1]: a name that begins
// with "#" chooses no file.  Returns 1, or 0 at end of input or once an end
// signal was caught (no file is then chosen).
int askOutputFileName();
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
// is then left as it was).
int writeComposedText();
