#pragma once

#include <QFileSystemWatcher>
#include <QString>

#include <functional>

// Runs an action once, from the event loop, when a file whose name matches
// a pattern appears in a folder: inside whatever operation runs the loop at
// that moment, as a click handled there would be. Unlike a progress report,
// which a fast transfer may skip, the file is there while the operation that
// made it runs.
class WhenFileAppears {
public:
    WhenFileAppears(const QString &folder, const QString &pattern, std::function<void()> action);
    bool done() const { return done_; }

private:
    QFileSystemWatcher watcher_;
    bool done_ = false;
};
