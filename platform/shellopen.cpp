#include "shellopen.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
ShellOpener &opener()
{
    static ShellOpener current;
    return current;
}
} // namespace

bool shellopen(const QString &path)
{
    if (opener())
        return opener()(path);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void setshellopener(ShellOpener o)
{
    opener() = std::move(o);
}
