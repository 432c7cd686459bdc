#pragma once

#include <QFileDialog>
#include <QObject>
#include <QStringList>

// The form's file dialog component: it keeps the title, filter, folder and
// the file last chosen, and shows a fresh file dialog at each Execute.
class TFileDialog : public QObject {
    Q_OBJECT
public:
    TFileDialog(QWidget *owner, QFileDialog::AcceptMode mode);

    QString FileName; // the file last chosen; empty when none
    QString InitialDir() const { return initialdir_; }
    void setInitialDir(const QString &folder);
    QString windowTitle() const { return title_; }
    void setWindowTitle(const QString &title) { title_ = title; }
    // Takes the "description|pattern|..." form of the interface texts.
    void setFilter(const QString &filter);
    QStringList nameFilters() const { return filters_; }
    // Shows the dialog modally; true when a file was chosen (then in FileName).
    bool Execute();

private:
    QWidget *owner_;
    QFileDialog::AcceptMode mode_;
    QString initialdir_;
    QString folder_; // where the dialog opens: the folder last shown, or the initial one
    QString title_;
    QStringList filters_;
};
