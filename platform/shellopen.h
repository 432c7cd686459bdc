#pragma once

#include <QString>
#include <functional>

// Opens a document or program the way the desktop's file manager would.
// Tests replace the opener to see what would have been opened.
using ShellOpener = std::function<bool(const QString &path)>;

bool shellopen(const QString &path);
void setshellopener(ShellOpener opener); // an empty opener restores the desktop's
