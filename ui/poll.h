#pragma once

#include <functional>

// The message beep of the poll and the login retry. Tests install their own
// beeper to count the beeps; an empty one restores the system's.
using Beeper = std::function<void()>;
void messagebeep();
void setbeeper(Beeper beeper);
