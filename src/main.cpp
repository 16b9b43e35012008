// English2Velorin: translates English terms into Velorin units, one word at
// a time, from the dictionary "units.dat" in the working directory.
#include "console/console.h"
#include "dialogue/dialogue.h"

int main() {
  prepareConsole();
  catchEndSignals(recordEndSignal);
  translateResult = translate();
  reportResult(translateResult);
  // A run ended by SIGHUP or SIGTERM ends by that signal, so that the caller sees how.
  if (endSignal) endBySignal(endSignal);
  return exitStatusFor(translateResult);
}
