#pragma once

#include <QString>

class ProgressBar;

// Overwrites a file three times (0x00, 0xFF, 0x00) in whole 32 KB blocks,
// flushing to disk after each pass, then deletes it. 0 when done; 2 when it
// cannot be opened (missing, or locked by someone else) or cannot be deleted.
qint32 securedelete(const QString &file, ProgressBar *bar, bool showstatus);
// Securely deletes everything in a contact's folder under msgdir, sub-folders
// included, and removes the folder. Refuses any folder outside msgdir.
void wipedir(const QString &folder);
// Securely deletes everything in folder with progress and status; removes the
// folder itself unless it is tempdir.
void wipetree(const QString &folder);
