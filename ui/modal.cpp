#include "modal.h"

#include <QDialog>

int execmodal(QDialog *dialog)
{
    if (ModalAnswer &answer = testseams().modalanswer) {
        const int result = answer(dialog);
        dialog->done(result);
        return result;
    }
    return dialog->exec();
}

void setmodalanswer(ModalAnswer answer)
{
    testseams().modalanswer = std::move(answer);
}
