#pragma once

// Marks a scope in which no event may be processed: the code there relies on
// the view, the contact list and the entries staying as they are. In a build
// with VARNHOLM_LOOPCHECK (the test and sanitizer builds) the program ends
// with a report when an event was processed within the scope, whether by
// processEvents, a request or a modal dialog.
class NoEventLoop {
public:
#ifdef VARNHOLM_LOOPCHECK
    explicit NoEventLoop(const char *where);
    ~NoEventLoop();

private:
    const char *where_;
    unsigned long long since_;
#else
    explicit NoEventLoop(const char *) {}
#endif
public:
    NoEventLoop(const NoEventLoop &) = delete;
    NoEventLoop &operator=(const NoEventLoop &) = delete;
};
