#pragma once

#include "state.h"

// Holds the program-wide busy count for one operation. Nested operations each
// hold their own guard, so the count stays raised until the outermost ends and
// the timers never run their work in the middle of an operation.
class BusyGuard {
public:
    BusyGuard() { ++busy; }
    ~BusyGuard() { --busy; }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;
};
