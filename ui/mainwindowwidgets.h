#pragma once

#include "imagelists.h"

#include <QSslConfiguration>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QNetworkCookieJar;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QStatusBar;
class QTimer;
class QToolButton;
class QTreeWidget;
class QWidget;
class TFileDialog;

// The main window's controls and components, with the code that makes and
// arranges them. TForm1 inherits them privately: they are the window's own,
// and every other window asks it through the interfaces of mainwindowlinks.h.
// The conversation view is not among them.
struct MainWindowWidgets {
    // Toolbar.
    QFrame *Panel1 = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QToolButton *newuser2 = nullptr;
    QToolButton *Settings1 = nullptr;
    QToolButton *hilfe1 = nullptr;
    QToolButton *SpeedButton2 = nullptr;
    QLineEdit *Searchtxt = nullptr;
    QToolButton *Search1 = nullptr;
    QToolButton *feuer3 = nullptr;
    QCheckBox *Feuer2 = nullptr;
    // Status bar: panel 0 login symbol, 1 own ID, 2 login state, 3 deletion, 4 last error.
    QStatusBar *StatusBar1 = nullptr;
    QLabel *StatusBar1Panels[5] = {};
    QProgressBar *ECProgressBar1Bar = nullptr;
    // Contact list and the place of the conversation.
    QSplitter *PairSplitter1 = nullptr;
    QWidget *PairSplitterSide1 = nullptr;
    QTreeWidget *ListView1 = nullptr;
    QWidget *PairSplitterSide2 = nullptr;
    // Composer.
    QFrame *Panel2 = nullptr;
    QSplitter *PairSplitter2 = nullptr;
    QWidget *PairSplitterSide3 = nullptr;
    QWidget *PairSplitterSide4 = nullptr;
    QWidget *ButtonRow = nullptr; // the row of small buttons at the top of PairSplitterSide4
    QPlainTextEdit *MsgTxt = nullptr;
    QLineEdit *Filetosend = nullptr;
    QToolButton *Sendbtn = nullptr;
    QToolButton *DelFilebtn = nullptr;
    QToolButton *play1 = nullptr;
    QToolButton *Sound1 = nullptr;
    QToolButton *SelFiletoSend = nullptr;
    QToolButton *getpwd2 = nullptr;
    // Components.
    TFileDialog *OpenDialog1 = nullptr;
    TFileDialog *SaveDialog1 = nullptr;
    QNetworkCookieJar *IdCookieManager1 = nullptr;
    QSslConfiguration IdSSLIOHandlerSocketOpenSSL1;
    QTimer *Timer1 = nullptr; // login retry
    QTimer *Timer2 = nullptr; // message poll
    QTimer *Timer3 = nullptr; // recording clock
    QTimer *Timer4 = nullptr; // status and microphone refresh
    QTimer *Timer5 = nullptr; // closes the window after an update launch
    ImageList ImageList1;     // contact symbols
    ImageList ImageList2;     // message entry menu
    ImageList ImageList3;     // composer buttons
    ImageList ImageList4;     // contact menu and archive switch
    ImageList ImageList5;     // login symbols
    QMenu *PopupMenu1 = nullptr;
    QAction *MenuItem1 = nullptr;
    QAction *MenuItem2 = nullptr;
    QAction *Archiv1 = nullptr;
    QAction *showchat1 = nullptr;
    QAction *PWDEntry1 = nullptr;
    QAction *MenuItem3 = nullptr;
    QMenu *eintragmenu1 = nullptr;
    QAction *openanhang1 = nullptr;
    QAction *saveanhang1 = nullptr;
    QAction *copyclipbrd1 = nullptr;
    QAction *Zuarchiv1 = nullptr;
    QAction *PWDEntry2 = nullptr;
    QAction *Delmsg1 = nullptr;

    // The timers, image lists, menus, file dialogs, cookie store and TLS
    // settings, children of window; the handlers are the window's to attach.
    void buildcomponents(QWidget *window);
    // The controls in their places; the conversation view's place in
    // PairSplitterSide2 is held by a stretch until the view is made.
    void buildlayout(QMainWindow *window);
    // The texts of the controls in the chosen language.
    void settexts();
};
