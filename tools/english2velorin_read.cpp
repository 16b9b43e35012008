// english2velorin-read: reads Velorin text back into the units of an
// English2Velorin dictionary and the English terms they stand for.
#include "reader/read_command.h"

int main(int argc, char** argv) { return runReadCommand(argc, argv); }
