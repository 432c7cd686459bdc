/*
 * Constructs a dialog that Qt deletes as soon as it is closed.
 */
#include "EditUser.h"

TEditUser1::TEditUser1(QWidget *owner) : QDialog(owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
}
