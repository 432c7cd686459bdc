/*
 * Creates a password dialog that deletes itself when it closes.
 */
#include "pwd2.h"

TEnterpwd1::TEnterpwd1(QWidget *owner) : QDialog(owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
}
