#pragma once

#include <QDialog>

// The password dialog; mode says which password it edits (0 message, 1 chat, 2 send, 3 login).
class TEnterpwd1 : public QDialog {
    Q_OBJECT
public:
    explicit TEnterpwd1(QWidget *owner = nullptr);

    qint32 mode = 0;
};
