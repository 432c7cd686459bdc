#pragma once

#include "testseams.h"

class QDialog;

// Shows a dialog modally and answers its result code. Tests install an answer
// in place of the user: it receives the dialog (filled, not shown) and
// answers the result code the dialog would have ended with.
int execmodal(QDialog *dialog);
void setmodalanswer(ModalAnswer answer); // an empty answer lets the user answer again
