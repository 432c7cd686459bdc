#pragma once

#include <QString>
#include <functional>

class QDialog;

// The places where a test stands in for what cannot run here, in one place
// so that one call restores them all. They belong to several layers; this
// header lies in the lowest, where every layer reaches it. Each layer keeps
// its own setter (setmodalanswer, setbeeper, setshellopener,
// setupdatequestion) and reads its slot here. An empty slot is the program's
// own behaviour.
using ModalAnswer = std::function<int(QDialog *dialog)>;
using Beeper = std::function<void()>;
using ShellOpener = std::function<bool(const QString &path)>;
using UpdateQuestion = std::function<bool(const QString &title, const QString &text)>;

struct TestSeams {
    // The result code a modal dialog ends with (modal.h); empty: the user answers.
    ModalAnswer modalanswer;
    // The message beep (poll.h); empty: the system's.
    Beeper beeper;
    // Opening a document or program (shellopen.h); empty: the desktop's.
    ShellOpener shellopener;
    // The question whether to install a newer version (updatecheck.h); the
    // main window puts its message box here, and while it is empty every
    // question is answered No.
    UpdateQuestion updatequestion;
    // The errno with which a call of the file system fails in place of being
    // made (replacefile.h): what some file systems answer and these cannot be
    // made to. 0: the call is made.
    int norenameerror = 0;    // renameat2 with RENAME_NOREPLACE
    int linkerror = 0;        // link
    int folderflusherror = 0; // fsync on a folder
};

TestSeams &testseams();

// A layer that keeps something between uses which a starting program does not
// have yet (the last reading of the sound devices) registers here how to
// forget it.
void onresettestseams(std::function<void()> forget);

// Empties every slot and lets each layer forget what it registered: the seams
// as the program has them before it starts.
void resettestseams();
