// What the fuzz targets share: a private working directory that goes away
// with the process, and an input cut into parts at a separator byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Makes a private working directory, in memory (/dev/shm) where that can be
// written, removed again when the process exits; returns its path, or ends
// the process when it cannot be made.
std::string makeFuzzDirectory();
// Cuts input at every separator byte; returns the parts in order (one empty
// part for an empty input).
std::vector<std::string_view> splitParts(std::string_view input, char separator);
