/*
 * Constructs an empty own-account dialog that deletes itself when closed.
 */
#include "usermgm1.h"

TUsermgm::TUsermgm(QWidget *owner) : QDialog(owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
}
