#include "windowinstances.h"

#include "mainwindow.h"

TForm1 *Form1 = nullptr;
QPointer<TEditUser1> EditUser1;
QPointer<TWait1> Wait1;
QPointer<TUsermgm> Usermgm;
QPointer<TEnterpwd1> Enterpwd1;
QPointer<TPlaysnd1> Playsnd1;
QPointer<TSettings2> Settings2;

template <class Link> Link *mainwindow()
{
    return Form1;
}

template MainWindowAccounts *mainwindow<MainWindowAccounts>();
template MainWindowContacts *mainwindow<MainWindowContacts>();
template MainWindowEntries *mainwindow<MainWindowEntries>();
template MainWindowSettings *mainwindow<MainWindowSettings>();
template MainWindowErrors *mainwindow<MainWindowErrors>();
template QWidget *mainwindow<QWidget>();
