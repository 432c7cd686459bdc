/*
 * Watches one folder and runs the given action the first time a file matching the pattern is
 * present when the folder changes.
 */
#include "whenfileappears.h"

#include <QDir>

WhenFileAppears::WhenFileAppears(const QString &folder, const QString &pattern, std::function<void()> action)
    : watcher_({folder})
{
    QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, &watcher_,
                     [this, folder, pattern, action = std::move(action)] {
                         // Folder changes also come from removals and other names, so the folder
                         // is listed again each time.
                         if (done_ || QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden).isEmpty())
                             return;
                         // Set before the action, so a change the action causes does not run it
                         // twice.
                         done_ = true;
                         action();
                     });
}
