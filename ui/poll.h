#pragma once

#include "testseams.h"

// The message beep of the poll and the login retry. Tests install their own
// beeper to count the beeps; an empty one restores the system's.
void messagebeep();
void setbeeper(Beeper beeper);
