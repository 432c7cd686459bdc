#pragma once

#include "imagelists.h"
#include "mainwindowlink.h"
#include "mainwindowlinks.h"
#include "mainwindowwidgets.h"
#include "progressbarlink.h"
#include "roundcontrols.h"

#include <QMainWindow>
#include <QSslConfiguration>
#include <exception>
#include <memory>

class ContactIds;
class ContactItem;
class TEintrag;
class QAction;
class QNetworkCookieJar;

// The main window: toolbar, contact list, conversation view, composer,
// progress bar and status bar, with the timers that drive the background work.
class TForm1 : public QMainWindow,
               public MainWindowLink,
               public MainWindowAccounts,
               public MainWindowContacts,
               public MainWindowEntries,
               public MainWindowSettings,
               public MainWindowErrors,
               private MainWindowWidgets {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;
    // The widgets, for the tests alone: defined in their support headers.
    friend inline MainWindowWidgets &widgetsof(TForm1 &form);

    // The conversation view.
    TMScrollBox *ScrollBox1 = nullptr;

    // Start-up, layout and shut-down.
    void FormCreate();
    void FormShow();
    void FormActivate() {}
    void FormResize();
    void PairSplitterSide1Resize();
    void FormClose();
    void FormDestroy();
    void CatchErr(QObject *sender, const QString &message) override;

    // Settings files.
    void loaduserlist();
    void saveuserlist() override;
    void loadowndata();
    void saveowndata() override;
    void readsettings();
    void writesettings();

    // Contact list.
    // False, adding nothing, when the user ID is refused (contactrefusal).
    bool adduser(const QByteArray &nickname, const QByteArray &userid, const QByteArray &draftfile,
                 const QByteArray &drafttext, const QByteArray &chatpwd, bool savechatpwd,
                 qint32 symbol) override;
    bool isuserinlist(const QByteArray &hash) const;
    void setpwdicon() override;
    QList<ContactItem *> contacts() const;         // in list order
    ContactItem *selectedcontact() const override; // the selected item, or none
    // Contact list actions (contactlist.cpp).
    ContactItem *contactbyid(const QByteArray &userid) const override; // the first item with this ID, or none
    // Why a contact with this user ID cannot be in the list (a folder name that
    // would leave msgdir, or an ID another item already has), or empty.
    QString contactrefusal(const QByteArray &userid, const ContactItem *except = nullptr) const override;
    // Wipes the contact's folder, removes its item and rewrites user.ini.
    void removecontact(const QByteArray &userid);
    // Reopens the selected contact's archive or conversation.
    void reloadview();

    // Conversation view (conversation.cpp).
    TMScrollBox *createScrollBox1(QWidget *parent); // with its handlers attached
    void addeintrag(const QString &contact, qint32 number, bool archive, bool isnew, bool afterlast,
                    bool show);
    qint32 findeintrag(qint32 number) const;
    qint32 nexteintrag(qint32 &last) const;
    void arrangeeintraege();
    qint32 getbottom() const;
    void loadmessages(bool atend);
    QList<TEintrag *> eintraege() const; // the entries of the view in child order
    quint64 viewgeneration = 0;          // counts the clearings of the view
    // While unlisted names a contact, msglist holds only the newest names of
    // its folder, found through the folder's counter; the folder is listed in
    // full when older messages are wanted. unlistedcounter is the counter then
    // (later messages have higher numbers), probednames what the probe found.
    QByteArray unlisted;
    qint32 unlistedcounter = 0;
    QStringList probednames;

    // Enabled state and login symbol.
    void setbuttons() override;
    void disbuttons();
    void setloginicon();

    // Composer and sending (composer.cpp).
    void setlstdata(); // the composer's content into the selected contact's draft
    // Ctrl+Enter sends; Key becomes 0 when the key press was used for sending.
    void FormKeyDown(quint16 &Key, Qt::KeyboardModifiers Shift);
    void installkeypreview();
    bool sendcomposed(const QByteArray &userid); // saves and uploads; false when not sent
    // Message poll (poll.cpp).
    void checknewmessages();

    // The splitter positions: the width of the left side.
    int splitterpos() const;
    void setsplitterpos(int pos);

    // MainWindowLink.
    bool selectedchatpwd(QString &pwd) const override;
    QByteArray contactidforhash(const QByteArray &md5hex) const override;
    void setstatuspanel(int panel, const QString &text) override;
    void redrawlogin() override { setloginicon(); }
    ProgressBar *ECProgressBar1() override { return progressbar_.get(); }
    void setloginretry(bool enabled) override;
    void launchupdate(const QString &setupfile) override;
    QNetworkCookieJar *cookiejar() override { return IdCookieManager1; }
    QSslConfiguration sslconfiguration() const override { return IdSSLIOHandlerSocketOpenSSL1; }
    void IdHTTP1WorkBegin(qint64 expected) override;
    void IdHTTP1Work(qint64 count) override;
    void IdHTTP1WorkEnd() override;
    void setwaitline(const QString &text) override;

    // MainWindowAccounts, MainWindowContacts, MainWindowEntries, MainWindowSettings.
    void startloginretry() override { setloginretry(true); }
    const ImageList &symbolimages() const override { return ImageList1; }
    void setsendpwdicon(bool set) override;
    QList<QAction *> entrymenuactions() const override;
    QIcon entryicon(int n) const override { return ImageList2.icon(n); }
    bool choosesavefile(QString &file) override;
    void recolorentries(quint32 oldcolor, quint32 newcolor) override;

public slots:
    void SpeedButton1Click();
    void newuser2Click();
    void Settings1Click();
    void hilfe1Click();
    void SpeedButton2Click();
    void SearchtxtChange();
    void Search1Click();
    void feuer3Click();
    void Feuer2Change();
    void ListView1SelectItem();
    void ListView1DblClick();
    void PopupMenu1Popup();
    void UsermenuClick();
    void Archiv1Click();
    void showchat1Click();
    void PWDEntry1Click();
    void MsgTxtChange();
    void SendbtnClick();
    void DelFilebtnClick();
    void play1Click();
    void Sound1MouseDown();
    void Sound1MouseUp();
    void SelFiletoSendClick();
    void getpwd2Click();
    void ApplicationProperties1DropFiles(const QStringList &files);
    void ScrollBox1Resize();
    void ScrollBox1VScroll(qint32 &ScrollPos);
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    void Timer4Timer();
    void Timer5Timer();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void createlayout();
    void createcomponents();
    void showcontactmenu(const QPoint &pos);

    std::unique_ptr<ProgressBarLink> progressbar_;
    // The user IDs of ListView1's items, kept by the items.
    std::shared_ptr<ContactIds> contactids_;
    // Which files this run has read, or found missing, without error: only
    // those are written back at shut-down, so a file that could not be read
    // (or was never reached) keeps its contents.
    bool owndataloaded_ = false;
    bool userlistloaded_ = false;
    bool settingsloaded_ = false;
    // tempdir names the program's own folder (it starts as a relative name).
    bool tempdirready_ = false;
};
