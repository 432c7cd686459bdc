#include "filedialog.h"

#include "imagelists.h"
#include "modal.h"

TFileDialog::TFileDialog(QWidget *owner, AcceptMode mode) : QFileDialog(owner)
{
    setAcceptMode(mode);
    setOption(QFileDialog::DontUseNativeDialog);
    setIconProvider(fileiconprovider());
    setViewMode(QFileDialog::Detail);
    setFileMode(mode == AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
}

void TFileDialog::setInitialDir(const QString &folder)
{
    initialdir_ = folder;
    if (!folder.isEmpty())
        setDirectory(folder);
}

void TFileDialog::setFilter(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // "*.*" means every file there, with or without an extension.
        QString pattern = parts.at(i + 1);
        pattern.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters.append(parts.at(i) + QStringLiteral(" (") + pattern + QLatin1Char(')'));
    }
    setNameFilters(filters);
}

bool TFileDialog::Execute()
{
    if (!FileName.isEmpty())
        selectFile(FileName);
    if (execmodal(this) != QDialog::Accepted || selectedFiles().isEmpty())
        return false;
    FileName = selectedFiles().first();
    return true;
}
