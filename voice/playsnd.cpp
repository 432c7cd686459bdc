/*
 * Creates the plain-text label; the dialog deletes itself when closed.
 */
#include "playsnd.h"

#include <QLabel>

TPlaysnd1::TPlaysnd1(QWidget *owner) : QDialog(owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
    Label1 = new QLabel(this);
    Label1->setTextFormat(Qt::PlainText);
}
