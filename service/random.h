#pragma once

#include <QtGlobal>

// The program's one pseudo-random generator, started once at start-up from
// the system's entropy source.
void randomize();
// A value uniformly from 0 to n - 1 (n > 0).
quint32 randomint(quint32 n);
