#pragma once

#include <QFile>
#include <QString>

// A file opened without sharing: an exclusive advisory lock is held for the whole
// use, so two users of the store never read or write one file at the same time.
// A file that someone else has locked counts as "cannot be opened".
class ExclusiveFile {
public:
    enum Mode {
        ReadExisting,      // read only; the file must exist
        ReadWriteExisting, // read and write; the file must exist
        CreateReplace,     // read and write; created or truncated
        CreateNew          // read and write; fails when the file exists
    };

    explicit ExclusiveFile(const QString &path);
    ~ExclusiveFile();
    ExclusiveFile(const ExclusiveFile &) = delete;
    ExclusiveFile &operator=(const ExclusiveFile &) = delete;

    bool open(Mode mode);
    void close();
    bool isOpen() const { return file_.isOpen(); }

    qint64 size() const { return file_.size(); }
    bool seek(qint64 pos) { return file_.seek(pos); }
    qint64 pos() const { return file_.pos(); }
    qint64 read(char *data, qint64 max) { return file_.read(data, max); }
    QByteArray readAll() { return file_.readAll(); }
    qint64 write(const char *data, qint64 len) { return file_.write(data, len); }
    qint64 write(const QByteArray &data) { return file_.write(data); }
    bool resize(qint64 size) { return file_.resize(size); }
    // Flushes Qt's buffer and the operating system's buffers to the disk.
    bool flushToDisk();

private:
    QFile file_;
};
