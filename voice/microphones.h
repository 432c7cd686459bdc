#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <functional>

class QObject;

// True when every byte lies in 32..127; true for the empty text.
bool isprintable(const QByteArray &text);
// The names of the sound input devices that pass isprintable, in device order.
// With rescan, the system's devices are read anew when they may have changed
// since the last reading (and no stream is open); without, the list of the
// last reading is answered (a reading when there was none yet).
QByteArrayList listmicrophones(bool rescan = true);
// Begins, on a thread of its own, the reading that the next listmicrophones
// would need when that means starting PortAudio, so that a start-up need not
// wait for it. Until it has finished, listmicrophones answers the list read
// before (none at first); then ready runs on context's thread, unless context
// is gone. The reading itself waits for beginreadingahead, or two seconds: a
// window that starts it keeps it off its own start, since both load libraries
// and the loader serves one at a time.
void readmicrophonesahead(QObject *context, const std::function<void()> &ready);
void beginreadingahead();
// True while a reading begun ahead is under way; a finished one is taken
// into the list here.
bool readingmicrophones();
// Keeps the stored choice in step with the list: a listed name gets its index;
// an unlisted one is replaced by the first device (index 0); with an empty
// list both stay as they are.
void matchmicrophone(const QByteArrayList &devices, QByteArray &name, qint32 &number);
// True when at least one usable sound input device exists; updates Microname
// and Micronummer. An error while listing counts as no device.
bool checkmicrophones(bool rescan = true);
