#pragma once

#include <QTemporaryDir>

// A data folder of its own for one test: msgdir and tempdir point into a fresh
// temporary folder (created owner-only) and are restored afterwards.
class TestDataFolder {
public:
    TestDataFolder();
    ~TestDataFolder();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString oldmsgdir_, oldtempdir_;
};
