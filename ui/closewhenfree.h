#pragma once

// Closes the main window once nothing of the program runs beneath the close.
// A close that arrives inside an operation (during its request, its dialog or
// its processing of events) would shut down and free the window while the
// operation still uses it; instead the program stops (requeststop: transfers
// that may be cut are cut, dialogs answer as cancelled), the operation ends,
// open dialogs are answered as cancelled from their own loops, and then the
// window closes as the user's close does. During the start-up the window
// closes once it stands on the screen.
void closewhenfree();

// True while closewhenfree closes the window: its shut-down runs now.
bool closingwhenfree();
