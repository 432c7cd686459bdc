#pragma once

#include "testseams.h"

#include <QString>

// Opens a document or program the way the desktop's file manager would.
// Tests replace the opener to see what would have been opened.
bool shellopen(const QString &path);
void setshellopener(ShellOpener opener); // an empty opener restores the desktop's
