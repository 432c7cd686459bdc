#pragma once

#include <QString>

// Puts replacement in the place of target in one step, so that anyone opening
// target finds the whole old file or the whole new one, never a mix or an
// empty file. Where the file system can swap two names, the old file then lies
// under the replacement's name, for the caller to wipe; elsewhere it is gone.
// False when nothing changed.
bool replacefile(const QString &replacement, const QString &target);

// Gives a finished file its final name in the same folder, in one step and
// only when nothing has that name yet: an existing file is never replaced.
// Where the file system cannot refuse in one step, the file gets the second
// name first and loses the first one after; a crash between the two leaves it
// under both (see hasothernames). Where it has no hard links either, the name
// is looked at and the file renamed onto it when it is free: the caller keeps
// every other writer of the folder's names out meanwhile. False when nothing
// changed.
bool renamenew(const QString &from, const QString &to);

// Flushes a folder's entries (names made, renamed or removed) to the disk.
// True also where the file system cannot flush a folder at all.
bool syncfolder(const QString &folder);

// Whether the file is reachable under another name too, so that overwriting
// it would overwrite that one.
bool hasothernames(const QString &file);
