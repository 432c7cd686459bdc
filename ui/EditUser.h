#pragma once

#include <QDialog>

// The contact dialog: adds a contact or edits one.
class TEditUser1 : public QDialog {
    Q_OBJECT
public:
    explicit TEditUser1(QWidget *owner = nullptr);

    bool newcontact = false;
};
