#include "mainwindow.h"

#include "appinfo.h"
#include "application.h"
#include "busyguard.h"
#include "closewhenfree.h"
#include "contactdelegate.h"
#include "contactitem.h"
#include "fileutils.h"
#include "filedialog.h"
#include "finally.h"
#include "firstpicture.h"
#include "keptfailures.h"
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
#include <QMouseEvent>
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

} // namespace

TForm1::TForm1(QWidget *parent) : QMainWindow(parent)
{
    // PortAudio takes a good part of a second to list the devices: they are
    // read once the window stands on the screen, not within its start, and the
    // record button follows them as the enabled-state update would have once
    // they are known.
    readmicrophonesahead(this, [this] {
        const bool devices = checkmicrophones(false);
        if (!busy && loggedin && selectedcontact())
            Sound1->setEnabled(devices);
    });
    onfirstpicture(this, [] { beginreadingahead(); });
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
    // The stop was this window's.
    stopping = false;
}

void TForm1::createcomponents()
{
    buildcomponents(this);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    connect(Timer3, &QTimer::timeout, this, &TForm1::Timer3Timer);
    connect(Timer4, &QTimer::timeout, this, &TForm1::Timer4Timer);
    connect(Timer5, &QTimer::timeout, this, &TForm1::Timer5Timer);
    for (QAction *a : {MenuItem1, MenuItem2, MenuItem3})
        connect(a, &QAction::triggered, this, &TForm1::UsermenuClick);
    connect(Archiv1, &QAction::triggered, this, &TForm1::Archiv1Click);
    connect(showchat1, &QAction::triggered, this, &TForm1::showchat1Click);
    connect(PWDEntry1, &QAction::triggered, this, &TForm1::PWDEntry1Click);
}

void TForm1::createlayout()
{
    buildlayout(this);
    progressbar_ = std::make_unique<ProgressBarLink>(ECProgressBar1Bar);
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
    ListView1->installEventFilter(this);
    ListView1->viewport()->installEventFilter(this);
    installkeypreview();
}

void TForm1::FormCreate()
{
    // Dropped files become the attachment; an upload's random field must differ from run to run.
    setAcceptDrops(true);
    randomize();

    // The conversation view takes the place the layout kept for it.
    TMScrollBox *box = view_->createScrollBox1(PairSplitterSide2);
    box->OnResize = [this](QObject *) { ScrollBox1Resize(); };
    box->OnVScroll = [this](QObject *, qint32 &pos) { ScrollBox1VScroll(pos); };
    auto *side2 = static_cast<QVBoxLayout *>(PairSplitterSide2->layout());
    delete side2->takeAt(0); // the stretch that held its place
    side2->insertWidget(0, box, 1);

    // No message names or interface texts from before.
    msglist.clear();
    langtext.clear();

    // Folders and files, all in the data folder, which only the user may enter.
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

    // The file dialogs open in the documents folder.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(documents);
    SaveDialog1->setInitialDir(documents);
    OpenDialog1->setInitialDir(documents);

    // The interface language and its texts.
    chooselanguage(QCoreApplication::arguments(), userdefaultlangid(hastexts), programlangfolder());
    settexts();

    // The progress bar's green.
    QPalette barpal = ECProgressBar1Bar->palette();
    barpal.setColor(QPalette::Highlight, progressgreen);
    barpal.setColor(QPalette::Text, progressgreen);
    barpal.setColor(QPalette::HighlightedText, progressgreen.darker(200));
    ECProgressBar1Bar->setPalette(barpal);

    // The own account and the contact list.
    ListView1->clear();
    loadowndata();
    owndataloaded_ = true;
    loaduserlist();
    userlistloaded_ = true;

    // The version, for the update check and the title.
    progversion = getversion(programfilepath());

    // A launched setup program ends the start-up; the close timer closes the window.
    setupdatequestion([this](const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
        return execmodal(&box) == QMessageBox::Yes;
    });
    QByteArray setupfile;
    checkversion(setupfile);
    if (!setupfile.isEmpty() && getfilesize(QString::fromUtf8(setupfile)) > 0)
        return;

    // Without an account, the account dialog asks for one.
    if (OwnID.isEmpty() && OwnPWD.isEmpty())
        SpeedButton1Click();

    // An account without a stored password asks for it.
    if (OwnPWD.isEmpty() && !OwnID.isEmpty()) {
        Enterpwd1 = new TEnterpwd1(this);
        Enterpwd1->mode = 3;
        Enterpwd1->setWindowTitle(langtext.value(26));
        execmodal(Enterpwd1);
    }

    // With both, the login is checked behind the wait window.
    if (!OwnID.isEmpty() && !OwnPWD.isEmpty()) {
        showwait(langtext.value(75), QString());
        try {
            usercheck();
        } catch (const std::exception &e) {
            // The login state and the retry timer say what happened.
            qCWarning(lckept, "Start-up: the login check failed: %s", e.what());
        }
        if (Wait1)
            Wait1->close();
        Wait1 = nullptr;
    }

    // Buttons, record button and login symbol as the login left them.
    checkmicrophones();
    setbuttons();
    setloginicon();

    setWindowTitle(langtext.value(28) + QLatin1Char(' ') + QString::fromUtf8(progversion));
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
            qCWarning(lckept, "Shut-down: %s: %s", what, e.what());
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
        holdfocus();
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
    restorefocus();
    QCoreApplication::processEvents();
}

void TForm1::disbuttons()
{
    holdfocus();
    for (QWidget *w : std::initializer_list<QWidget *>{SelFiletoSend, MsgTxt, DelFilebtn, Sendbtn, Sound1,
                                                       getpwd2, SpeedButton1, Search1, Searchtxt, Settings1,
                                                       newuser2, SpeedButton2, Feuer2})
        w->setEnabled(false);
    if (feuer3->isVisible())
        feuer3->setEnabled(false);
    QCoreApplication::processEvents();
    play1->setEnabled(false);
}

namespace {

bool readonlyfield(const QWidget *w)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(w))
        return line->isReadOnly();
    if (const auto *memo = qobject_cast<const QPlainTextEdit *>(w))
        return memo->isReadOnly();
    return false;
}

} // namespace

void TForm1::holdfocus()
{
    if (focusheld_)
        return;
    focusheld_ = true;
    focusbefore_ = focusWidget();
}

void TForm1::restorefocus()
{
    // While the list is disabled an operation is still under way.
    if (!focusheld_ || !ListView1->isEnabled())
        return;
    focusheld_ = false;
    QWidget *target = focusbefore_;
    if (!target && !readonlyfield(focusWidget()))
        return;
    if (target == ListView1 && listclicked_)
        target = MsgTxt;
    if (!target || !target->isEnabled() || !target->isVisible() || readonlyfield(target))
        target = MsgTxt->isEnabled() ? static_cast<QWidget *>(MsgTxt) : ListView1;
    if (focusWidget() != target)
        target->setFocus(Qt::OtherFocusReason);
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
    // The shut-down runs with nothing of the program beneath it; a close that
    // comes through a loop an operation runs is carried out once it has ended.
    // A close reaches the window through its window-system window: two events
    // deep when nothing else is beneath.
    if (!closingwhenfree() && TApplication::eventdepth() > 2) {
        event->ignore();
        closewhenfree();
        return;
    }
    FormClose();
    event->accept();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == PairSplitterSide1 && event->type() == QEvent::Resize)
        PairSplitterSide1Resize();
    else if (watched == ListView1->viewport() && event->type() == QEvent::MouseButtonPress)
        listclicked_ = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
    else if (watched == ListView1 && event->type() == QEvent::KeyPress)
        listclicked_ = false;
    else if (watched == ListView1 && event->type() == QEvent::FocusIn &&
             !ListView1->currentIndex().isValid() && ListView1->selectedItems().isEmpty())
        // Left alone, the view makes its first row current on getting the
        // focus without choosing it: a focus frame on a contact that is not
        // open, which Up and Down cannot leave when it is the only row. With
        // no current row they go to a contact and open it.
        ListView1->setCurrentIndex(QModelIndex());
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

// What dialogs and entries ask of the window (mainwindowlinks.h) and what the
// conversation view asks (ConversationHost).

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

void TForm1::Settings1Click()
{
    Settings2 = new TSettings2(this);
    execmodal(Settings2);
}

void TForm1::setsendpwdicon(bool set)
{
    getpwd2->setIcon(ImageList3.icon(set ? 4 : 5));
}

QList<QAction *> TForm1::entrymenuactions() const
{
    return eintragmenu1->actions();
}

bool TForm1::choosesavefile(QString &file)
{
    SaveDialog1->FileName = file;
    if (!SaveDialog1->Execute())
        return false;
    file = SaveDialog1->FileName;
    return true;
}

void TForm1::recolorentries(quint32 oldcolor, quint32 newcolor)
{
    ::recolorentries(view_->ScrollBox1, oldcolor, newcolor);
}

void TForm1::Search1Click()
{
    if (Searchtxt->text().isEmpty())
        return;
    BusyGuard guard;
    holdfocus();
    Searchtxt->setEnabled(false);
    Finally enable([this] {
        Searchtxt->setEnabled(true);
        restorefocus();
    });
    view_->Search1Click(Searchtxt->text());
}

void TForm1::setcontactlistenabled(bool enabled)
{
    if (!enabled)
        holdfocus();
    ListView1->setEnabled(enabled);
}

void TForm1::setarchiveswitch(int symbol)
{
    SpeedButton2->setIcon(symbol < 0 ? QIcon() : ImageList4.icon(symbol));
}
