/*
 * Defines the shared mode flags once for all subsystems, starting in plain mode.
 */
#include "shared/shared.h"

int modeOfOutput[2] = {0, 0};
