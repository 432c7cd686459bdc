#pragma once

#include <QLoggingCategory>

// Failures that the program meets by going on (what was built stays, the old
// value is kept, the next poll tries again) leave one line here, naming the
// step and the error: never a password, token, digest or message text.
Q_DECLARE_LOGGING_CATEGORY(lckept)
