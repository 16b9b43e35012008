// english2velorin-check: reports every place in English2Velorin dictionaries
// where the translator's scan will not do what the author meant.
#include "check/check.h"

int main(int argc, char** argv) { return runCheckCommand(argc, argv); }
