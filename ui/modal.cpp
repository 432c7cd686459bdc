/*
 * Shows dialogs modally through one entry point and keeps a stack of the open ones, each with the
 * event depth of the code that showed it, so callers can ask for the innermost.
 */
#include "modal.h"

#include "application.h"
#include "keptfailures.h"
#include "state.h"

#include <QDialog>
#include <QList>
#include <QPointer>

namespace {

struct Shown {
    // QPointer turns null if the dialog is destroyed while it is still listed, so innermostmodal
    // then answers nullptr.
    QPointer<QDialog> dialog;
    int depth;
};

QList<Shown> &shown()
{
    static QList<Shown> list;
    return list;
}

} // namespace

int execmodal(QDialog *dialog)
{
    if (stopping) {
        qCInfo(lckept, "Dialog \"%s\" not shown: the program is closing", qPrintable(dialog->windowTitle()));
        dialog->done(QDialog::Rejected);
        return QDialog::Rejected;
    }
    if (ModalAnswer &answer = testseams().modalanswer) {
        const int result = answer(dialog);
        dialog->done(result);
        return result;
    }
    // Pushed before exec and popped after it returns; nested dialogs return in reverse order, so
    // the last entry is always this one.
    shown().append({dialog, TApplication::eventdepth()});
    const int result = dialog->exec();
    shown().removeLast();
    return result;
}

void setmodalanswer(ModalAnswer answer)
{
    testseams().modalanswer = std::move(answer);
}

QDialog *innermostmodal()
{
    return shown().isEmpty() ? nullptr : shown().last().dialog.data();
}

int innermostmodaldepth()
{
    return shown().isEmpty() ? 0 : shown().last().depth;
}
