#pragma once

#include <QFileDialog>

// A file dialog that remembers the file last chosen in it and takes its
// filter in the "description|pattern|..." form of the interface texts.
class TFileDialog : public QFileDialog {
    Q_OBJECT
public:
    TFileDialog(QWidget *owner, AcceptMode mode);

    QString FileName; // the file last chosen; empty when none
    QString InitialDir() const { return initialdir_; }
    void setInitialDir(const QString &folder);
    void setFilter(const QString &filter);
    // Shows the dialog modally; true when a file was chosen (then in FileName).
    bool Execute();

private:
    QString initialdir_;
};
