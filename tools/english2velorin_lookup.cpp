// english2velorin-lookup: looks a batch of words up in an English2Velorin
// dictionary for scripts, exactly as the translator's plain mode would.
#include "lookup/lookup_command.h"

int main(int argc, char** argv) { return runLookupCommand(argc, argv); }
