#pragma once

#include <QByteArray>
#include <QDialog>

class QLabel;

// The voice player dialog.
class TPlaysnd1 : public QDialog {
    Q_OBJECT
public:
    explicit TPlaysnd1(QWidget *owner = nullptr);

    // Set by the opener before showing: the file's name, the file to play and
    // the screen position of the dialog's upper left corner.
    QLabel *Label1;
    QByteArray playfile;
    qint32 showtop = 0;
    qint32 showleft = 0;
};
