#pragma once

#include <QString>

// Puts replacement in the place of target in one step, so that anyone opening
// target finds the whole old file or the whole new one, never a mix or an
// empty file. Where the file system can swap two names, the old file then lies
// under the replacement's name, for the caller to wipe; elsewhere it is gone.
// False when nothing changed.
bool replacefile(const QString &replacement, const QString &target);
