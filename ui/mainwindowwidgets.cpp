/*
 * Builds the main window's controls, menus, timers and other components into the fields of
 * MainWindowWidgets, in three steps the owner must call in order. buildcomponents comes first,
 * because buildlayout takes icons and sizes from ImageList1, ImageList3 and ImageList4, which it
 * loads. settexts comes last, because it writes into actions, dialogs and controls that both build
 * steps create, and it would dereference null pointers before them. Every widget, menu and timer
 * ends up with the window or a widget inside it as its parent. No handler is connected here.
 */
#include "mainwindowwidgets.h"

#include "composer.h"
#include "contactdelegate.h"
#include "filedialog.h"
#include "state.h"
#include "tlssettings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QNetworkCookieJar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Makes a flat button at x = left on the parent's top edge, width by height pixels, with a square
// icon whose side is the smaller of the two; for the 79 by 25 feuer3 that is 25 by 25. Panel1's
// buttons get their vertical position later in buildlayout.
QToolButton *speedbutton(QWidget *parent, const char *name, int left, int width, int height)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoRaise(true);
    b->setGeometry(left, 0, width, height);
    b->setIconSize(QSize(qMin(width, height), qMin(width, height)));
    showpicturesatsize(b);
    return b;
}

} // namespace

void MainWindowWidgets::buildcomponents(QWidget *window)
{
    // Each timer is a child of window and gets its period in milliseconds; none is started here,
    // so the window decides when each one runs.
    auto timer = [window](const char *name, int interval) {
        auto *t = new QTimer(window);
        t->setObjectName(QLatin1String(name));
        t->setInterval(interval);
        return t;
    };
    Timer1 = timer("Timer1", 5000);
    Timer2 = timer("Timer2", 5000);
    // The poll's period bounds how soon a message is shown; a coarse timer may
    // fire up to 5 % late.
    Timer2->setTimerType(Qt::PreciseTimer);
    Timer3 = timer("Timer3", 100);
    Timer4 = timer("Timer4", 5000);
    Timer5 = timer("Timer5", 1000);

    // The lists are loaded before buildlayout, which takes the toolbar's, the contact list's and
    // the composer's icons from them by index.
    ImageList1 = contactsymbols();
    ImageList2 = entrymenuimages();
    ImageList3 = composerimages();
    ImageList4 = contactmenuimages();
    ImageList5 = loginimages();

    PopupMenu1 = new QMenu(window);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    showpicturesatsize(PopupMenu1);
    // Adds an action that has only an icon; its text stays empty until settexts fills it from
    // langtext.
    auto item = [](QMenu *menu, const char *name, const ImageList &images, int image) {
        QAction *a = menu->addAction(images.icon(image), QString());
        a->setObjectName(QLatin1String(name));
        return a;
    };
    MenuItem1 = item(PopupMenu1, "MenuItem1", ImageList4, 4);
    MenuItem2 = item(PopupMenu1, "MenuItem2", ImageList4, 5);
    PopupMenu1->addSeparator();
    Archiv1 = item(PopupMenu1, "Archiv1", ImageList4, 7);
    PopupMenu1->addSeparator();
    showchat1 = item(PopupMenu1, "showchat1", ImageList4, 10);
    PopupMenu1->addSeparator();
    PWDEntry1 = item(PopupMenu1, "PWDEntry1", ImageList4, 8);
    PopupMenu1->addSeparator();
    MenuItem3 = item(PopupMenu1, "MenuItem3", ImageList4, 6);

    // A template: each message entry copies it and attaches its own handlers.
    eintragmenu1 = new QMenu(window);
    eintragmenu1->setObjectName(QStringLiteral("eintragmenu1"));
    showpicturesatsize(eintragmenu1);
    // TEintrag::entrymenu relies on the order of these nine entries, separators included: it wires
    // positions 0, 1, 2, 4, 6 and 8 of its copy to open, save, copy, archive, password and delete,
    // and wires nothing if the count is not nine.
    openanhang1 = item(eintragmenu1, "openanhang1", ImageList2, 7);
    saveanhang1 = item(eintragmenu1, "saveanhang1", ImageList2, 6);
    copyclipbrd1 = item(eintragmenu1, "copyclipbrd1", ImageList2, 8);
    eintragmenu1->addSeparator();
    Zuarchiv1 = item(eintragmenu1, "Zuarchiv1", ImageList2, 10);
    eintragmenu1->addSeparator();
    PWDEntry2 = item(eintragmenu1, "PWDEntry2", ImageList2, 12);
    eintragmenu1->addSeparator();
    Delmsg1 = item(eintragmenu1, "Delmsg1", ImageList2, 9);

    OpenDialog1 = new TFileDialog(window, QFileDialog::AcceptOpen);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    // This filter holds only until settexts, which gives both dialogs langtext entry 20 as their
    // filter.
    OpenDialog1->setFilter(QStringLiteral("All files|*.*"));
    SaveDialog1 = new TFileDialog(window, QFileDialog::AcceptSave);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));

    IdCookieManager1 = new QNetworkCookieJar(window);
    // The TLS settings are kept by value in the struct, unlike the cookie store, which is a child
    // object of the window.
    IdSSLIOHandlerSocketOpenSSL1 = servicesslconfiguration();
}

void MainWindowWidgets::buildlayout(QMainWindow *window)
{
    // A plain central widget carries the vertical stack of toolbar, splitter area and progress
    // bar; zero margins and spacing keep them flush with each other and with the window's edges.
    auto *central = new QWidget(window);
    auto *rows = new QVBoxLayout(central);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    window->setCentralWidget(central);

    // Toolbar: fixed buttons at the left, the archive switch and search
    // following the splitter, the fire controls at the right end (FormResize).
    Panel1 = new QFrame(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(34);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    SpeedButton1 = speedbutton(Panel1, "SpeedButton1", 8, 25, 25);
    SpeedButton1->setIcon(picture(QStringLiteral("user-identity"), 25));
    newuser2 = speedbutton(Panel1, "newuser2", 48, 25, 25);
    newuser2->setIcon(ImageList4.icon(4));
    Settings1 = speedbutton(Panel1, "Settings1", 104, 25, 25);
    Settings1->setIcon(picture(QStringLiteral("configure"), 25));
    hilfe1 = speedbutton(Panel1, "hilfe1", 160, 25, 25);
    hilfe1->setIcon(picture(QStringLiteral("help-contents"), 25));
    SpeedButton2 = speedbutton(Panel1, "SpeedButton2", 318, 25, 25);
    SpeedButton2->setIcon(ImageList4.icon(7));
    Searchtxt = new QLineEdit(Panel1);
    Searchtxt->setObjectName(QStringLiteral("Searchtxt"));
    Searchtxt->setGeometry(496, 0, 176, 25);
    Search1 = speedbutton(Panel1, "Search1", 688, 25, 25);
    Search1->setIcon(picture(QStringLiteral("edit-find"), 25));
    feuer3 = speedbutton(Panel1, "feuer3", 880, 79, 25);
    feuer3->setIcon(picture(QStringLiteral("edit-delete-shred"), 25));
    feuer3->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The fire button starts hidden, and nothing in this file shows it.
    feuer3->setVisible(false);
    Feuer2 = new QCheckBox(Panel1);
    Feuer2->setObjectName(QStringLiteral("Feuer2"));
    Feuer2->setGeometry(968, 0, 18, 25);
    // Centres each direct child vertically in the 34-pixel bar and keeps its x; a 25-pixel button
    // gets y = (34 - 25) / 2 = 4. Children placed by speedbutton start at y 0, so without this
    // they would sit at the top.
    for (QWidget *w : Panel1->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        w->move(w->x(), (34 - w->height()) / 2);
    rows->addWidget(Panel1);

    // The splitter has no parent yet; it joins the window through splitlayout, whose margins leave
    // 3 pixels to its left, above it and to its right.
    PairSplitter1 = new QSplitter(Qt::Horizontal);
    PairSplitter1->setObjectName(QStringLiteral("PairSplitter1"));
    PairSplitter1->setChildrenCollapsible(false);
    auto *splitframe = new QWidget(central);
    auto *splitlayout = new QHBoxLayout(splitframe);
    splitlayout->setContentsMargins(3, 3, 3, 0);
    splitlayout->addWidget(PairSplitter1);
    // Stretch 1 gives the splitter area all the height that the toolbar and the progress bar
    // leave.
    rows->addWidget(splitframe, 1);

    PairSplitterSide1 = new QWidget;
    PairSplitterSide1->setObjectName(QStringLiteral("PairSplitterSide1"));
    auto *side1 = new QVBoxLayout(PairSplitterSide1);
    side1->setContentsMargins(0, 0, 0, 0);
    ListView1 = new QTreeWidget(PairSplitterSide1);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumnCount(3);
    // The header starts with three empty captions; settexts later names columns 0 and 1, and
    // column 2 keeps no caption.
    ListView1->setHeaderLabels({QString(), QString(), QString()});
    ListView1->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    ListView1->setColumnWidth(0, 150);
    ListView1->setColumnWidth(1, 150);
    ListView1->setColumnWidth(2, 32);
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setIconSize(ImageList1.size());
    // Sorting by column 0 in ascending order is on from the start, so rows added later are placed
    // in order at once.
    ListView1->setSortingEnabled(true);
    ListView1->sortByColumn(0, Qt::AscendingOrder);
    // With a custom policy the list emits customContextMenuRequested instead of showing a menu,
    // which leaves it to the window's handler what to show there.
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView1->setItemDelegate(new ContactListDelegate(ListView1));
    QPalette listpal = ListView1->palette();
    // The selection stays visible while another control has the focus.
    listpal.setColor(QPalette::Inactive, QPalette::Highlight,
                     listpal.color(QPalette::Active, QPalette::Highlight));
    listpal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     listpal.color(QPalette::Active, QPalette::HighlightedText));
    ListView1->setPalette(listpal);
    side1->addWidget(ListView1);
    PairSplitter1->addWidget(PairSplitterSide1);

    PairSplitterSide2 = new QWidget;
    PairSplitterSide2->setObjectName(QStringLiteral("PairSplitterSide2"));
    auto *side2 = new QVBoxLayout(PairSplitterSide2);
    side2->setContentsMargins(0, 0, 0, 0);
    side2->setSpacing(0);
    Panel2 = new QFrame(PairSplitterSide2);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(143);
    auto *panel2 = new QHBoxLayout(Panel2);
    panel2->setContentsMargins(0, 0, 0, 0);
    PairSplitter2 = new QSplitter(Qt::Horizontal, Panel2);
    PairSplitter2->setObjectName(QStringLiteral("PairSplitter2"));
    PairSplitter2->setChildrenCollapsible(false);
    panel2->addWidget(PairSplitter2);
    // The stretch above Panel2 keeps the composer at the bottom of side 2 and holds the room that
    // the conversation view takes later.
    side2->addStretch(1);
    side2->addWidget(Panel2);
    PairSplitter1->addWidget(PairSplitterSide2);
    // The contact side keeps its width when the window grows, and side 2 takes all the extra.
    PairSplitter1->setStretchFactor(0, 0);
    PairSplitter1->setStretchFactor(1, 1);

    PairSplitterSide3 = new QWidget;
    PairSplitterSide3->setObjectName(QStringLiteral("PairSplitterSide3"));
    auto *side3 = new QVBoxLayout(PairSplitterSide3);
    side3->setContentsMargins(0, 0, 0, 0);
    side3->setSpacing(0);
    Filetosend = new QLineEdit(PairSplitterSide3);
    Filetosend->setObjectName(QStringLiteral("Filetosend"));
    Filetosend->setReadOnly(true);
    Filetosend->setFixedHeight(23);
    Filetosend->setPlaceholderText(QStringLiteral("Datei auswählen"));
    QPalette filepal = Filetosend->palette();
    filepal.setColor(QPalette::Base, QColor(0xDB, 0xDB, 0xDB));
    Filetosend->setPalette(filepal);
    MsgTxt = new MessageText(PairSplitterSide3);
    MsgTxt->setObjectName(QStringLiteral("MsgTxt"));
    // Filetosend's 23 pixels plus the memo's 109 use 132 of Panel2's 143; the stretch between them
    // takes the other 11, which keeps the memo on the bottom edge.
    MsgTxt->setFixedHeight(109);
    side3->addWidget(Filetosend);
    side3->addStretch(1);
    side3->addWidget(MsgTxt);
    PairSplitter2->addWidget(PairSplitterSide3);

    PairSplitterSide4 = new QWidget;
    PairSplitterSide4->setObjectName(QStringLiteral("PairSplitterSide4"));
    auto *side4 = new QVBoxLayout(PairSplitterSide4);
    side4->setContentsMargins(0, 0, 0, 0);
    side4->setSpacing(0);
    ButtonRow = new QWidget(PairSplitterSide4);
    ButtonRow->setFixedHeight(23);
    // The small buttons sit 32 pixels apart, at x 0, 32, 64, 96 and 128 in the 23-pixel row.
    DelFilebtn = speedbutton(ButtonRow, "DelFilebtn", 0, 23, 22);
    DelFilebtn->setIcon(picture(QStringLiteral("edit-clear"), 22));
    play1 = speedbutton(ButtonRow, "play1", 32, 23, 22);
    play1->setIcon(picture(QStringLiteral("media-playback-start"), 22));
    Sound1 = speedbutton(ButtonRow, "Sound1", 64, 23, 23);
    Sound1->setIcon(ImageList3.icon(0));
    SelFiletoSend = speedbutton(ButtonRow, "SelFiletoSend", 96, 23, 23);
    SelFiletoSend->setIcon(picture(QStringLiteral("mail-attachment"), 23));
    getpwd2 = speedbutton(ButtonRow, "getpwd2", 128, 23, 23);
    getpwd2->setIcon(ImageList3.icon(5));
    Sendbtn = new QToolButton(PairSplitterSide4);
    Sendbtn->setObjectName(QStringLiteral("Sendbtn"));
    Sendbtn->setFixedHeight(109);
    Sendbtn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Sendbtn->setIcon(picture(QStringLiteral("mail-send"), 48));
    Sendbtn->setIconSize(QSize(48, 48));
    // All composer buttons start disabled, the send button among them; nothing in this file
    // enables them.
    for (QToolButton *b : {Sendbtn, DelFilebtn, play1, Sound1, SelFiletoSend, getpwd2})
        b->setEnabled(false);
    side4->addWidget(ButtonRow);
    side4->addStretch(1);
    side4->addWidget(Sendbtn);
    PairSplitter2->addWidget(PairSplitterSide4);
    // The text side takes changes in width and the button side keeps its size; when the real width
    // differs from 664 plus 152, the splitter scales these start sizes in proportion.
    PairSplitter2->setStretchFactor(0, 1);
    PairSplitter2->setStretchFactor(1, 0);
    PairSplitter2->setSizes({664, 152});

    // A 28-pixel bar with bold, centred text goes below the splitter area; it is added last to the
    // stack, so it sits directly above the status bar.
    ECProgressBar1Bar = new QProgressBar(central);
    ECProgressBar1Bar->setObjectName(QStringLiteral("ECProgressBar1"));
    ECProgressBar1Bar->setFixedHeight(28);
    QFont bold = ECProgressBar1Bar->font();
    bold.setBold(true);
    ECProgressBar1Bar->setFont(bold);
    ECProgressBar1Bar->setAlignment(Qt::AlignCenter);
    rows->addWidget(ECProgressBar1Bar);

    StatusBar1 = window->statusBar();
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(23);
    StatusBar1->setSizeGripEnabled(false);
    // Makes five sunken labels: panel 0 is 23 pixels wide, panels 1 to 3 are 200 each, and panel 4
    // has no fixed width and stretch 1, so it fills the rest. StatusBar1Panels keeps them by index
    // for later writes.
    for (int i = 0; i < 5; ++i) {
        auto *panel = new QLabel(StatusBar1);
        panel->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (i == 0)
            panel->setFixedWidth(23);
        else if (i < 4)
            panel->setFixedWidth(200);
        StatusBar1->addWidget(panel, i == 4 ? 1 : 0);
        StatusBar1Panels[i] = panel;
    }
}

void MainWindowWidgets::settexts()
{
    // Each control takes its text or tooltip from langtext by a fixed index.
    auto t = [](int n) { return langtext.value(n); };
    SpeedButton1->setToolTip(t(0));
    Settings1->setToolTip(t(1));
    Searchtxt->setPlaceholderText(t(2));
    Search1->setToolTip(t(3));
    ListView1->headerItem()->setText(0, t(4));
    ListView1->headerItem()->setText(1, t(5));
    // MenuItem1 and the newuser2 button share text 110.
    MenuItem1->setText(t(110));
    MenuItem2->setText(t(7));
    Archiv1->setText(t(8));
    showchat1->setText(t(9));
    PWDEntry1->setText(t(10));
    MenuItem3->setText(t(11));
    openanhang1->setText(t(12));
    saveanhang1->setText(t(13));
    copyclipbrd1->setText(t(14));
    Zuarchiv1->setText(t(15));
    PWDEntry2->setText(t(16));
    Delmsg1->setText(t(17));
    SaveDialog1->setWindowTitle(t(18));
    // Both file dialogs take filter text 20, which replaces the filter that buildcomponents set on
    // the open dialog.
    SaveDialog1->setFilter(t(20));
    OpenDialog1->setWindowTitle(t(19));
    OpenDialog1->setFilter(t(20));
    DelFilebtn->setToolTip(t(21));
    Sound1->setToolTip(t(22));
    SelFiletoSend->setToolTip(t(23));
    getpwd2->setToolTip(t(24));
    Sendbtn->setToolTip(t(25));
    hilfe1->setToolTip(t(112));
    newuser2->setToolTip(t(110));
}
