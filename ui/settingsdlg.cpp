/*
 * Constructs an empty settings dialog that deletes itself when closed.
 */
#include "settingsdlg.h"

TSettings2::TSettings2(QWidget *owner) : QDialog(owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
}
