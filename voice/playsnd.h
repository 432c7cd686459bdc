#pragma once

#include <QDialog>

// The voice player dialog.
class TPlaysnd1 : public QDialog {
    Q_OBJECT
public:
    explicit TPlaysnd1(QWidget *owner = nullptr);
};
