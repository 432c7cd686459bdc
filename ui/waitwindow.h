#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

// A small borderless window that stays above the main window while a long
// operation runs. It never takes the focus, so the main window goes on
// receiving input and timer events while it is shown.
class TWait1 : public QWidget {
    Q_OBJECT
public:
    explicit TWait1(QWidget *owner = nullptr);

    QLabel *Label1;
    QLabel *Label2;
    QProgressBar *ProgressBar1; // shown, empty, while a recording runs

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
};

// Replaces the open wait window (if any) by a fresh one showing the two lines,
// and returns once it is painted. Its opener closes it and clears Wait1.
void showwait(const QString &line1, const QString &line2); // runs the event loop
