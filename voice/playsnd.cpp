#include "playsnd.h"

TPlaysnd1::TPlaysnd1(QWidget *owner) : QDialog(owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
}
