#pragma once

#include <QDialog>

// The own-account dialog: creates, changes or deletes the account.
class TUsermgm : public QDialog {
    Q_OBJECT
public:
    explicit TUsermgm(QWidget *owner = nullptr);
};
