#pragma once

#include <QByteArray>
#include <QString>

// Small functions on names, paths and files. None of them raises an error;
// each answers with a value the caller can test.

QString getprogname();
// The user's local application data folder with a trailing separator.
QString getfolders(QString &folder);
QString shortpath(const QString &path);
QString uniquefilename(const QString &file);
QString addbackslashw(const QString &path);
QByteArray addbackslash(const QByteArray &path);
qint64 getfilesize(const QString &file);
bool isvoicemsg(const QString &name);

// A user ID names a folder under msgdir: not empty, at most maxuseridlength
// bytes, no "/", "\", ":" or control characters, and not "." or "..".
constexpr int maxuseridlength = 200;
bool isvaliduserid(const QByteArray &userid);
// True when path, once resolved, lies strictly inside folder.
bool isinsidefolder(const QString &path, const QString &folder);
// A file name that came from a message file, made safe to create in a folder:
// the part after the last "/" or "\", control characters removed; an empty,
// "." or ".." name becomes "attachment".
QString safefilename(const QString &name);
// Creates a folder (and its parents) for the owner only.
bool makeprivatedir(const QString &path);
