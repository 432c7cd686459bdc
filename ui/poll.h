#pragma once

#include "testseams.h"

class TForm1;

// The message beep of the poll and the login retry. Tests install their own
// beeper to count the beeps; an empty one restores the system's.
void messagebeep();
void setbeeper(Beeper beeper);

// The main window's background work: the message poll (Timer2), the login
// retry (Timer1) and the status refresh (Timer4).
class MessagePoll {
public:
    explicit MessagePoll(TForm1 &form) : form_(form) {}

    void checknewmessages();
    void Timer1Timer();
    void Timer2Timer();
    void Timer4Timer();

private:
    TForm1 &form_;
};
