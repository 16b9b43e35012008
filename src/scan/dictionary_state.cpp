// The dictionary's program-wide state, apart from the lookup, so that a
// stand-in for the lookup (the benchmarks' reference build) shares it.
#include "scan/dictionary.h"

std::string token;
std::string category;
std::int64_t tokenCount = 0;
std::int64_t scanIndex = 0;
TokenReader dictionaryStream;
volatile std::sig_atomic_t scanStopRequested = 0;
int dictionaryError = 0;
