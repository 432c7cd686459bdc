#pragma once

// Lets the event loop process pending events in the middle of a long operation,
// so the window stays responsive and the timers may run (they find busy set).
// Calls that follow each other within a millisecond are merged into one: the
// window answers just as fast, and a loop over small blocks does not spend its
// time polling an empty event queue.
void letevents();
