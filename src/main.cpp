// English2Velorin: translates English terms into Velorin units, one word at
// a time, from the dictionary "units.dat" in the working directory.
#include "console/console.h"
#include "dialogue/dialogue.h"

int main() {
  prepareConsole();
  translateResult = translate();
  reportResult(translateResult);
  return exitStatusFor(translateResult);
}
