// The temporary files that keep memory flat where a pass would otherwise
// hold more than a little: the checker's findings of a long section and the
// lookup tool's pairs of a reverse lookup.  A spill file has no name: it
// goes away when it is closed or the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Opens a new spill file for reading and writing, nameless and of mode 0600,
// in $TMPDIR or else in /tmp; returns it, or null (errno tells why).
std::FILE* openSpillFile();
// Writes n bytes at offset of spill; returns 0, or -1 (errno tells why).
int writeSpillAt(std::FILE* spill, std::uint64_t offset, const void* bytes, std::size_t n);
// Reads n bytes at offset of spill into bytes; returns 0, or -1 (errno tells
// why; EIO when the file ends first).
int readSpillAt(std::FILE* spill, std::uint64_t offset, void* bytes, std::size_t n);
