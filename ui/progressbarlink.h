#pragma once

#include "mainwindowlink.h"

#include <QTimer>

class QProgressBar;

// The main window's progress bar as the file and transfer operations drive it:
// positions and maximum are byte counts of any size, the bar shows their ratio.
class ProgressBarLink : public ProgressBar {
public:
    explicit ProgressBarLink(QProgressBar *bar);
    double minimum() const override { return min_; }
    void setMinimum(double value) override;
    double maximum() const override { return max_; }
    void setMaximum(double value) override;
    double position() const override { return pos_; }
    void setPosition(double value) override;

private:
    void show();
    QProgressBar *bar_;
    double min_ = 0, max_ = 100, pos_ = 0;
    QTimer later_;
    int pending_ = 0;
};
