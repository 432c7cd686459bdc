/*
 * Opens a path through the opener set in the test seams when there is one, else through the
 * desktop for a local-file URL.
 */
#include "shellopen.h"

#include <QDesktopServices>
#include <QUrl>

bool shellopen(const QString &path)
{
    if (const ShellOpener &opener = testseams().shellopener)
        return opener(path);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void setshellopener(ShellOpener o)
{
    testseams().shellopener = std::move(o);
}
