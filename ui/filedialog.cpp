#include "filedialog.h"

#include "imagelists.h"
#include "modal.h"

TFileDialog::TFileDialog(QWidget *owner, QFileDialog::AcceptMode mode)
    : QObject(owner), owner_(owner), mode_(mode)
{
}

void TFileDialog::setInitialDir(const QString &folder)
{
    initialdir_ = folder;
    if (!folder.isEmpty())
        folder_ = folder;
}

void TFileDialog::setFilter(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    filters_.clear();
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // "*.*" means every file there, with or without an extension.
        QString pattern = parts.at(i + 1);
        pattern.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters_.append(parts.at(i) + QStringLiteral(" (") + pattern + QLatin1Char(')'));
    }
}

bool TFileDialog::Execute()
{
    // A dialog's file system model keeps the size and date it first read of
    // each file and watches only its folders, so a file that grew since was
    // shown as it was then: each showing lists the folder anew.
    QFileDialog dialog(owner_, title_);
    dialog.setAcceptMode(mode_);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setIconProvider(fileiconprovider());
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setFileMode(mode_ == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(filters_);
    if (!folder_.isEmpty())
        dialog.setDirectory(folder_);
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    const int result = execmodal(&dialog);
    folder_ = dialog.directory().absolutePath();
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = dialog.selectedFiles().first();
    return true;
}
