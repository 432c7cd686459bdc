#pragma once

#include "contactdialog.h"
#include "waitwindow.h"
#include "voiceplayer.h"
#include "passworddialog.h"
#include "settingsdialog.h"
#include "accountdialog.h"
#include "mainwindowlinks.h"

#include <QPointer>

class TForm1;

// The program's window instances. Each dialog frees itself when closed; the
// pointers then read as null.
extern TForm1 *Form1;
extern QPointer<TEditUser1> EditUser1;
extern QPointer<TWait1> Wait1;
extern QPointer<TUsermgm> Usermgm;
extern QPointer<TEnterpwd1> Enterpwd1;
extern QPointer<TPlaysnd1> Playsnd1;
extern QPointer<TSettings2> Settings2;
