// JSON text for the reader's script output: strings that give back any
// bytes, valid UTF-8 or not.
#pragma once

#include <string>
#include <string_view>

// Appends bytes to out as a JSON string, quotes included: '"', '\\' and
// the control bytes escaped, valid UTF-8 copied as it is, and every byte
// that is not part of valid UTF-8 written as \udcXX (XX its value in
// hexadecimal), the surrogate escape that readers such as Python's
// "surrogateescape" turn back into the byte.
void appendJsonString(std::string& out, std::string_view bytes);
