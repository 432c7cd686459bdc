/*
 * Points the program-wide msgdir and tempdir into a fresh temporary folder and restores the saved
 * paths on destruction.
 */
#include "datafolder.h"

#include "fileutils.h"
#include "state.h"

TestDataFolder::TestDataFolder() : oldmsgdir_(msgdir), oldtempdir_(tempdir)
{
    msgdir = dir_.path() + QStringLiteral("/msg");
    tempdir = dir_.path() + QStringLiteral("/temp");
    makeprivatedir(msgdir);
    makeprivatedir(tempdir);
}

TestDataFolder::~TestDataFolder()
{
    msgdir = oldmsgdir_;
    tempdir = oldtempdir_;
}
