#include "mainwindow.h"

#include "appinfo.h"
#include "contactdelegate.h"
#include "contactitem.h"
#include "fileutils.h"
#include "filedialog.h"
#include "langid.h"
#include "language.h"
#include "loginrequest.h"
#include "microphones.h"
#include "modal.h"
#include "random.h"
#include "securedelete.h"
#include "shellopen.h"
#include "state.h"
#include "tlssettings.h"
#include "updatecheck.h"
#include "windowinstances.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QNetworkCookieJar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QColor progressgreen(0x25, 0xB0, 0x06); // 0x06B025 as blue-green-red

// The program file's name (without folder) with its extension replaced.
QString programfilewithext(const QString &ext)
{
    const QFileInfo program(programfilepath());
    QString name = program.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return name + ext;
}

// An existing file that the size limit admits as an attachment.
bool sendablefile(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.size() <= maxfilesize;
}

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

TForm1::TForm1(QWidget *parent) : QMainWindow(parent)
{
    // PortAudio takes a good part of a second to list the devices: they are
    // read while the window starts, and the record button follows them as
    // the enabled-state update would have once they are known.
    readmicrophonesahead(this, [this] {
        const bool devices = checkmicrophones(false);
        if (!busy && loggedin && selectedcontact())
            Sound1->setEnabled(devices);
    });
    Form1 = this;
    Form1link = this;
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    move(362, 156);
    resize(1194, 743);
    createcomponents();
    createlayout();
    // The message poll and the status refresh tick from the moment the window
    // exists, also inside the modal dialogs of the start-up.
    Timer2->start();
    Timer4->start();
    try {
        FormCreate();
    } catch (const std::exception &e) {
        CatchErr(this, QString::fromUtf8(e.what()));
    }
}

TForm1::~TForm1()
{
    FormDestroy();
    // The view goes before the widgets: the scroll box no longer reaches it.
    if (TMScrollBox *box = view_->ScrollBox1) {
        box->OnResize = nullptr;
        box->OnVScroll = nullptr;
    }
    if (Form1 == this)
        Form1 = nullptr;
    if (Form1link == this)
        Form1link = nullptr;
}

void TForm1::createcomponents()
{
    auto timer = [this](const char *name, int interval, void (TForm1::*handler)()) {
        auto *t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setInterval(interval);
        connect(t, &QTimer::timeout, this, handler);
        return t;
    };
    Timer1 = timer("Timer1", 5000, &TForm1::Timer1Timer);
    Timer2 = timer("Timer2", 5000, &TForm1::Timer2Timer);
    // The poll's period bounds how soon a message is shown; a coarse timer may
    // fire up to 5 % late.
    Timer2->setTimerType(Qt::PreciseTimer);
    Timer3 = timer("Timer3", 100, &TForm1::Timer3Timer);
    Timer4 = timer("Timer4", 5000, &TForm1::Timer4Timer);
    Timer5 = timer("Timer5", 1000, &TForm1::Timer5Timer);

    ImageList1 = contactsymbols();
    ImageList2 = entrymenuimages();
    ImageList3 = composerimages();
    ImageList4 = contactmenuimages();
    ImageList5 = loginimages();

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    showpicturesatsize(PopupMenu1);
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
    for (QAction *a : {MenuItem1, MenuItem2, MenuItem3})
        connect(a, &QAction::triggered, this, &TForm1::UsermenuClick);
    connect(Archiv1, &QAction::triggered, this, &TForm1::Archiv1Click);
    connect(showchat1, &QAction::triggered, this, &TForm1::showchat1Click);
    connect(PWDEntry1, &QAction::triggered, this, &TForm1::PWDEntry1Click);

    // A template: each message entry copies it and attaches its own handlers.
    eintragmenu1 = new QMenu(this);
    eintragmenu1->setObjectName(QStringLiteral("eintragmenu1"));
    showpicturesatsize(eintragmenu1);
    openanhang1 = item(eintragmenu1, "openanhang1", ImageList2, 7);
    saveanhang1 = item(eintragmenu1, "saveanhang1", ImageList2, 6);
    copyclipbrd1 = item(eintragmenu1, "copyclipbrd1", ImageList2, 8);
    eintragmenu1->addSeparator();
    Zuarchiv1 = item(eintragmenu1, "Zuarchiv1", ImageList2, 10);
    eintragmenu1->addSeparator();
    PWDEntry2 = item(eintragmenu1, "PWDEntry2", ImageList2, 12);
    eintragmenu1->addSeparator();
    Delmsg1 = item(eintragmenu1, "Delmsg1", ImageList2, 9);

    OpenDialog1 = new TFileDialog(this, QFileDialog::AcceptOpen);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setFilter(QStringLiteral("All files|*.*"));
    SaveDialog1 = new TFileDialog(this, QFileDialog::AcceptSave);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));

    IdCookieManager1 = new QNetworkCookieJar(this);
    IdSSLIOHandlerSocketOpenSSL1 = servicesslconfiguration();
}

void TForm1::createlayout()
{
    auto *central = new QWidget(this);
    auto *rows = new QVBoxLayout(central);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    setCentralWidget(central);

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
    feuer3->setVisible(false);
    Feuer2 = new QCheckBox(Panel1);
    Feuer2->setObjectName(QStringLiteral("Feuer2"));
    Feuer2->setGeometry(968, 0, 18, 25);
    for (QWidget *w : Panel1->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        w->move(w->x(), (34 - w->height()) / 2);
    rows->addWidget(Panel1);

    PairSplitter1 = new QSplitter(Qt::Horizontal);
    PairSplitter1->setObjectName(QStringLiteral("PairSplitter1"));
    PairSplitter1->setChildrenCollapsible(false);
    auto *splitframe = new QWidget(central);
    auto *splitlayout = new QHBoxLayout(splitframe);
    splitlayout->setContentsMargins(3, 3, 3, 0);
    splitlayout->addWidget(PairSplitter1);
    rows->addWidget(splitframe, 1);

    PairSplitterSide1 = new QWidget;
    PairSplitterSide1->setObjectName(QStringLiteral("PairSplitterSide1"));
    auto *side1 = new QVBoxLayout(PairSplitterSide1);
    side1->setContentsMargins(0, 0, 0, 0);
    ListView1 = new QTreeWidget(PairSplitterSide1);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumnCount(3);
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
    ListView1->setSortingEnabled(true);
    ListView1->sortByColumn(0, Qt::AscendingOrder);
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
    side2->addStretch(1);
    side2->addWidget(Panel2);
    PairSplitter1->addWidget(PairSplitterSide2);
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
    MsgTxt = new QPlainTextEdit(PairSplitterSide3);
    MsgTxt->setObjectName(QStringLiteral("MsgTxt"));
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
    for (QToolButton *b : {Sendbtn, DelFilebtn, play1, Sound1, SelFiletoSend, getpwd2})
        b->setEnabled(false);
    side4->addWidget(ButtonRow);
    side4->addStretch(1);
    side4->addWidget(Sendbtn);
    PairSplitter2->addWidget(PairSplitterSide4);
    PairSplitter2->setStretchFactor(0, 1);
    PairSplitter2->setStretchFactor(1, 0);
    PairSplitter2->setSizes({664, 152});

    ECProgressBar1Bar = new QProgressBar(central);
    ECProgressBar1Bar->setObjectName(QStringLiteral("ECProgressBar1"));
    ECProgressBar1Bar->setFixedHeight(28);
    QFont bold = ECProgressBar1Bar->font();
    bold.setBold(true);
    ECProgressBar1Bar->setFont(bold);
    ECProgressBar1Bar->setAlignment(Qt::AlignCenter);
    progressbar_ = std::make_unique<ProgressBarLink>(ECProgressBar1Bar);
    rows->addWidget(ECProgressBar1Bar);

    StatusBar1 = statusBar();
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(23);
    StatusBar1->setSizeGripEnabled(false);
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

    setsplitterpos(360);

    connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
    connect(newuser2, &QToolButton::clicked, this, &TForm1::newuser2Click);
    connect(Settings1, &QToolButton::clicked, this, &TForm1::Settings1Click);
    connect(hilfe1, &QToolButton::clicked, this, &TForm1::hilfe1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm1::SpeedButton2Click);
    connect(Searchtxt, &QLineEdit::textChanged, this, &TForm1::SearchtxtChange);
    connect(Search1, &QToolButton::clicked, this, &TForm1::Search1Click);
    connect(feuer3, &QToolButton::clicked, this, &TForm1::feuer3Click);
    connect(Feuer2, &QCheckBox::toggled, this, &TForm1::Feuer2Change);
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, &TForm1::ListView1SelectItem);
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, &TForm1::ListView1DblClick);
    connect(ListView1, &QTreeWidget::customContextMenuRequested, this, &TForm1::showcontactmenu);
    connect(MsgTxt, &QPlainTextEdit::textChanged, this, &TForm1::MsgTxtChange);
    connect(Filetosend, &QLineEdit::textChanged, this, &TForm1::MsgTxtChange);
    connect(Sendbtn, &QToolButton::clicked, this, &TForm1::SendbtnClick);
    connect(DelFilebtn, &QToolButton::clicked, this, &TForm1::DelFilebtnClick);
    connect(play1, &QToolButton::clicked, this, &TForm1::play1Click);
    connect(Sound1, &QToolButton::pressed, this, &TForm1::Sound1MouseDown);
    connect(Sound1, &QToolButton::released, this, &TForm1::Sound1MouseUp);
    connect(SelFiletoSend, &QToolButton::clicked, this, &TForm1::SelFiletoSendClick);
    connect(getpwd2, &QToolButton::clicked, this, &TForm1::getpwd2Click);
    PairSplitterSide1->installEventFilter(this);
    installkeypreview();
}

void TForm1::FormCreate()
{
    // 1. Dropped files, the random generator, the exception handler (TApplication).
    setAcceptDrops(true);
    randomize();

    // 2. The conversation view.
    TMScrollBox *box = view_->createScrollBox1(PairSplitterSide2);
    box->OnResize = [this](QObject *) { ScrollBox1Resize(); };
    box->OnVScroll = [this](QObject *, qint32 &pos) { ScrollBox1VScroll(pos); };
    auto *side2 = static_cast<QVBoxLayout *>(PairSplitterSide2->layout());
    delete side2->takeAt(0); // the stretch that held its place
    side2->insertWidget(0, box, 1);

    // 3.
    msglist.clear();
    langtext.clear();

    // 4. Folders and files, all in the data folder, which only the user may enter.
    progname = getprogname();
    const QString datafolder = addbackslashw(localappdatafolder()) + progname;
    msgdir = datafolder + QStringLiteral("/msg");
    setupurl = baseurl + progname.toUtf8() + "_Setup";
    tempdir = shortpath(datafolder + QStringLiteral("/temp"));
    userini = datafolder + QStringLiteral("/user.ini");
    ownini = datafolder + QStringLiteral("/own.ini");
    progini = datafolder + QLatin1Char('/') + programfilewithext(QStringLiteral(".ini"));
    makeprivatedir(datafolder);
    makeprivatedir(msgdir);
    makeprivatedir(tempdir);
    tempdirready_ = true;

    // 5.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(documents);
    SaveDialog1->setInitialDir(documents);
    OpenDialog1->setInitialDir(documents);

    // 6.
    chooselanguage(QCoreApplication::arguments(), userdefaultlangid(), programlangfolder());

    // 7.
    settexts();

    // 8.
    QPalette barpal = ECProgressBar1Bar->palette();
    barpal.setColor(QPalette::Highlight, progressgreen);
    barpal.setColor(QPalette::Text, progressgreen);
    barpal.setColor(QPalette::HighlightedText, progressgreen.darker(200));
    ECProgressBar1Bar->setPalette(barpal);

    // 9.
    ListView1->clear();
    loadowndata();
    owndataloaded_ = true;
    loaduserlist();
    userlistloaded_ = true;

    // 10.
    progversion = getversion(programfilepath());

    // 11. A launched setup program ends the start-up; the close timer closes the window.
    setupdatequestion([this](const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
        return execmodal(&box) == QMessageBox::Yes;
    });
    QByteArray setupfile;
    checkversion(setupfile);
    if (!setupfile.isEmpty() && getfilesize(QString::fromUtf8(setupfile)) > 0)
        return;

    // 12.
    if (OwnID.isEmpty() && OwnPWD.isEmpty())
        SpeedButton1Click();

    // 13.
    if (OwnPWD.isEmpty() && !OwnID.isEmpty()) {
        Enterpwd1 = new TEnterpwd1(this);
        Enterpwd1->mode = 3;
        Enterpwd1->setWindowTitle(langtext.value(26));
        execmodal(Enterpwd1);
    }

    // 14.
    if (!OwnID.isEmpty() && !OwnPWD.isEmpty()) {
        showwait(langtext.value(75), QString());
        try {
            usercheck();
        } catch (const std::exception &) {
            // The login state and the retry timer say what happened.
        }
        if (Wait1)
            Wait1->close();
        Wait1 = nullptr;
    }

    // 15.
    checkmicrophones();
    setbuttons();
    setloginicon();

    // 16.
    setWindowTitle(langtext.value(28) + QLatin1Char(' ') + QString::fromUtf8(progversion));
}

void TForm1::settexts()
{
    auto t = [](int n) { return langtext.value(n); };
    SpeedButton1->setToolTip(t(0));
    Settings1->setToolTip(t(1));
    Searchtxt->setPlaceholderText(t(2));
    Search1->setToolTip(t(3));
    ListView1->headerItem()->setText(0, t(4));
    ListView1->headerItem()->setText(1, t(5));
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

void TForm1::FormShow()
{
    readsettings();
    checkmicrophones();
    setbuttons();
    setloginicon();
    SpeedButton2->setEnabled(false);
}

void TForm1::FormResize()
{
    // The button column of the composer keeps its width of 152.
    PairSplitter2->setSizes({qMax(0, Panel2->width() - 152 - PairSplitter2->handleWidth()), 152});
    // The five small buttons at even distances, DelFilebtn at the left edge
    // and getpwd2 at the right (the window's border width is 0 here).
    const int column = PairSplitterSide4->width();
    getpwd2->move(column - getpwd2->width(), getpwd2->y());
    const int gap = (column - 5 * getpwd2->width()) / 4;
    DelFilebtn->move(0, DelFilebtn->y());
    play1->move(gap + DelFilebtn->width(), play1->y());
    Sound1->move(play1->x() + play1->width() + gap, Sound1->y());
    SelFiletoSend->move(Sound1->x() + Sound1->width() + gap, SelFiletoSend->y());
    // The archive switch and the search follow the splitter.
    SpeedButton2->move(PairSplitterSide1->width() + 7, SpeedButton2->y());
    Searchtxt->move(SpeedButton2->x() + SpeedButton2->width() + 30, Searchtxt->y());
    Search1->move(Searchtxt->x() + Searchtxt->width() + 3, Search1->y());
    // The fire controls stay at the right end of the toolbar.
    Feuer2->move(Panel1->width() - Feuer2->width() - 5, Feuer2->y());
    feuer3->move(Feuer2->x() - feuer3->width() - 3, feuer3->y());
    setloginicon();
}

void TForm1::PairSplitterSide1Resize()
{
    FormResize();
}

void TForm1::hilfe1Click()
{
    // The path goes to the opener as one argument; no quoting is needed.
    const QFileInfo program(programfilepath());
    shellopen(addbackslashw(program.path()) + programfilewithext(QStringLiteral(".pdf")));
}

void TForm1::FormClose()
{
    Timer4->stop();
    Timer3->stop();
    Timer2->stop();
    Timer1->stop();
    QThread::msleep(200);
    if (updating)
        return;

    // Each file is saved on its own, so a failure in one keeps none of the
    // others from being written; a file that was not read at start-up keeps
    // what it holds.
    auto step = [](const char *what, const std::function<void()> &work) {
        try {
            work();
        } catch (const std::exception &e) {
            qWarning("Shut-down: %s: %s", what, e.what());
        }
    };
    if (owndataloaded_)
        step("own account", [this] { saveowndata(); });
    if (userlistloaded_)
        step("contact list", [this] { saveuserlist(); });
    if (settingsloaded_)
        step("settings", [this] { writesettings(); });

    if (ListView1->isVisible()) {
        ListView1->clearSelection();
        ListView1->setEnabled(false);
    }
    QCoreApplication::processEvents();
    showwait(langtext.value(29), QString());
    if (tempdirready_)
        step("temporary folder", [] { wipetree(tempdir); });
    if (Wait1)
        Wait1->close();
}

void TForm1::FormDestroy()
{
    msglist.clear();
    langtext.clear();
}

void TForm1::CatchErr(QObject *sender, const QString &message)
{
    Q_UNUSED(sender);
    StatusBar1Panels[4]->setText(message);
}

void TForm1::setbuttons()
{
    const bool selected = selectedcontact() != nullptr;
    const QString attachment = Filetosend->text();
    if (selected && loggedin) {
        SelFiletoSend->setEnabled(true);
        MsgTxt->setEnabled(true);
        getpwd2->setEnabled(true);
        SpeedButton2->setEnabled(true);
        // Runs on every keystroke: the device list is rescanned by the status
        // refresh, not here.
        Sound1->setEnabled(checkmicrophones(false));
        DelFilebtn->setEnabled(!attachment.isEmpty());
        play1->setEnabled(isvoicemsg(QFileInfo(attachment).fileName()));
        Sendbtn->setEnabled(!MsgTxt->toPlainText().isEmpty() || sendablefile(attachment));
    } else {
        for (QWidget *w :
             std::initializer_list<QWidget *>{SelFiletoSend, MsgTxt, DelFilebtn, Sendbtn, getpwd2})
            w->setEnabled(false);
    }
    SpeedButton1->setEnabled(true);
    Search1->setEnabled(selected);
    Searchtxt->setEnabled(selected);
    Settings1->setEnabled(true);
    newuser2->setEnabled(loggedin);
    Feuer2->setEnabled(true);
    if (feuer3->isVisible())
        feuer3->setEnabled(selected);
    QCoreApplication::processEvents();
}

void TForm1::disbuttons()
{
    for (QWidget *w : std::initializer_list<QWidget *>{SelFiletoSend, MsgTxt, DelFilebtn, Sendbtn, Sound1,
                                                       getpwd2, SpeedButton1, Search1, Searchtxt, Settings1,
                                                       newuser2, SpeedButton2, Feuer2})
        w->setEnabled(false);
    if (feuer3->isVisible())
        feuer3->setEnabled(false);
    QCoreApplication::processEvents();
    play1->setEnabled(false);
}

void TForm1::reloadview()
{
    if (archivemode)
        Archiv1Click();
    else
        ListView1SelectItem();
}

void TForm1::setloginicon()
{
    StatusBar1Panels[0]->setPixmap(ImageList5.image(loggedin ? 1 : 0));
    StatusBar1Panels[1]->setText(QString::fromUtf8(OwnID));
    StatusBar1Panels[1]->setFixedWidth(
        StatusBar1Panels[1]->fontMetrics().horizontalAdvance(StatusBar1Panels[1]->text()) + 10);
}

int TForm1::splitterpos() const
{
    const QList<int> sizes = PairSplitter1->sizes();
    return sizes.isEmpty() ? 0 : sizes.first();
}

void TForm1::setsplitterpos(int pos)
{
    const int total = qMax(PairSplitter1->width(), pos + PairSplitter1->handleWidth() + 1);
    PairSplitter1->setSizes({pos, total - pos - PairSplitter1->handleWidth()});
}

void TForm1::setstatuspanel(int panel, const QString &text)
{
    if (panel < 0 || panel > 4)
        return;
    QLabel *label = StatusBar1Panels[panel];
    label->setText(text);
    if (panel > 0 && panel < 4)
        label->setFixedWidth(label->fontMetrics().horizontalAdvance(text) + 10);
}

void TForm1::setloginretry(bool enabled)
{
    if (enabled)
        Timer1->start();
    else
        Timer1->stop();
}

void TForm1::launchupdate(const QString &setupfile)
{
    Timer4->stop();
    Timer3->stop();
    Timer2->stop();
    Timer1->stop();
    shellopen(setupfile);
    Timer5->start();
}

void TForm1::IdHTTP1WorkBegin(qint64 expected)
{
    progressbar_->setPosition(0);
    progressbar_->setMaximum(double(expected));
}

void TForm1::IdHTTP1Work(qint64 count)
{
    if (double(count) <= progressbar_->maximum())
        progressbar_->setPosition(double(count));
    // No event processing here: the request's own loop keeps the window
    // responsive, and processing events inside the client's progress signal
    // re-enters its upload and corrupts the request body.
}

void TForm1::IdHTTP1WorkEnd()
{
    progressbar_->setPosition(0);
}

void TForm1::setwaitline(const QString &text)
{
    if (Wait1)
        Wait1->Label2->setText(text);
}

void TForm1::SpeedButton1Click()
{
    Usermgm = new TUsermgm(this);
    if (OwnPWD.isEmpty())
        Usermgm->CheckBox2->setChecked(true);
    execmodal(Usermgm);
    usercheck();
}

void TForm1::Timer5Timer()
{
    ::Timer5Timer(*Timer5, [this] { close(); });
}

void TForm1::showcontactmenu(const QPoint &pos)
{
    PopupMenu1Popup();
    PopupMenu1->exec(ListView1->viewport()->mapToGlobal(pos));
}

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == PairSplitterSide1 && event->type() == QEvent::Resize)
        PairSplitterSide1Resize();
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent *event)
{
    QStringList files;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    event->acceptProposedAction();
    ApplicationProperties1DropFiles(files);
}
