#pragma once

#include <QDialog>

// The settings dialog.
class TSettings2 : public QDialog {
    Q_OBJECT
public:
    explicit TSettings2(QWidget *owner = nullptr);
};
