#include "modal.h"

#include <QDialog>

namespace {
ModalAnswer &modalanswer()
{
    static ModalAnswer answer;
    return answer;
}
} // namespace

int execmodal(QDialog *dialog)
{
    if (modalanswer()) {
        const int result = modalanswer()(dialog);
        dialog->done(result);
        return result;
    }
    return dialog->exec();
}

void setmodalanswer(ModalAnswer answer)
{
    modalanswer() = std::move(answer);
}
