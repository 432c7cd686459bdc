#pragma once

#include "testseams.h"

class QDialog;

// Shows a dialog modally and answers its result code. Tests install an answer
// in place of the user: it receives the dialog (filled, not shown) and
// answers the result code the dialog would have ended with. While the
// program is closing (`stopping`) a dialog is not shown and answers
// QDialog::Rejected, as if cancelled.
int execmodal(QDialog *dialog);
void setmodalanswer(ModalAnswer answer); // an empty answer lets the user answer again

// The dialog that execmodal shows innermost, and the event depth
// (TApplication::eventdepth) of the code that showed it: an event its own
// loop delivers has that depth plus one. nullptr and 0 when none is shown.
QDialog *innermostmodal();
int innermostmodaldepth();
