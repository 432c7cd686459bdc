#pragma once

#include "composer.h"
#include "contactlist.h"
#include "conversationview.h"
#include "imagelists.h"
#include "mainwindowlink.h"
#include "mainwindowlinks.h"
#include "mainwindowwidgets.h"
#include "poll.h"
#include "progressbarlink.h"
#include "roundcontrols.h"
#include "savedsettings.h"
#include "voicecomposer.h"

#include <QMainWindow>
#include <QPointer>
#include <QSslConfiguration>
#include <exception>
#include <memory>

class ContactItem;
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
               public ConversationHost,
               private MainWindowWidgets {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;
    // The widgets, for the tests alone: defined in their support headers.
    friend inline MainWindowWidgets &widgetsof(TForm1 &form);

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
    void loaduserlist() { contactlist_.loaduserlist(); }
    void saveuserlist() override { contactlist_.saveuserlist(); }
    void loadowndata() { savedsettings_.loadowndata(); }
    void saveowndata() override { savedsettings_.saveowndata(); }
    void readsettings() { savedsettings_.readsettings(); }
    void writesettings() { savedsettings_.writesettings(); }

    // Contact list (ContactList).
    bool adduser(const QByteArray &nickname, const QByteArray &userid, const QByteArray &draftfile,
                 const QByteArray &drafttext, const QByteArray &chatpwd, bool savechatpwd,
                 qint32 symbol) override
    {
        return contactlist_.adduser(nickname, userid, draftfile, drafttext, chatpwd, savechatpwd, symbol);
    }
    bool isuserinlist(const QByteArray &hash) const { return contactlist_.isuserinlist(hash); }
    void setpwdicon() override { contactlist_.setpwdicon(); }
    QList<ContactItem *> contacts() const { return contactlist_.contacts(); }
    ContactItem *selectedcontact() const override { return contactlist_.selectedcontact(); }
    ContactItem *contactbyid(const QByteArray &userid) const override
    {
        return contactlist_.contactbyid(userid);
    }
    QString contactrefusal(const QByteArray &userid, const ContactItem *except = nullptr) const override
    {
        return contactlist_.contactrefusal(userid, except);
    }
    void removecontact(const QByteArray &userid) { contactlist_.removecontact(userid); }
    // Reopens the selected contact's archive or conversation.
    void reloadview();

    // The conversation view; its handlers below forward to it.
    ConversationView *view() const { return view_; }

    // Enabled state and login symbol.
    void setbuttons() override; // runs the event loop
    void disbuttons() override; // runs the event loop
    void setloginicon();

    // Composer and sending (Composer).
    void setlstdata() { composer_.setlstdata(); }
    void FormKeyDown(quint16 &Key, Qt::KeyboardModifiers Shift) { composer_.FormKeyDown(Key, Shift); }
    void installkeypreview() { composer_.installkeypreview(); }
    bool sendcomposed(const QByteArray &userid) { return composer_.sendcomposed(userid); }
    // Message poll (MessagePoll).
    void checknewmessages() { messagepoll_.checknewmessages(); }

    // The splitter positions: the width of the left side.
    int splitterpos() const;
    void setsplitterpos(int pos);

    // MainWindowLink.
    bool selectedchatpwd(QString &pwd) const override { return contactlist_.selectedchatpwd(pwd); }
    QByteArray contactidforhash(const QByteArray &md5hex) const override
    {
        return contactlist_.contactidforhash(md5hex);
    }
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

    // ConversationHost.
    void setcontactlistenabled(bool enabled) override;
    void setarchiveswitch(int symbol) override;
    void emptycomposer(bool all) override { composer_.emptycomposer(all); }
    void loaddraft(const ContactItem &contact) override { composer_.loaddraft(contact); }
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
    void newuser2Click() { contactlist_.newuser2Click(); }
    void Settings1Click();
    void hilfe1Click();
    void SpeedButton2Click() { view_->SpeedButton2Click(); } // runs the event loop
    void SearchtxtChange() { view_->SearchtxtChange(); }
    void Search1Click();
    void feuer3Click() { contactlist_.feuer3Click(); }
    void Feuer2Change() { contactlist_.Feuer2Change(); }
    void ListView1SelectItem() { view_->ListView1SelectItem(); } // runs the event loop
    void ListView1DblClick() { contactlist_.ListView1DblClick(); }
    void PopupMenu1Popup() { contactlist_.PopupMenu1Popup(); }
    void UsermenuClick() { contactlist_.UsermenuClick(sender()); }
    void Archiv1Click() { view_->Archiv1Click(); }     // runs the event loop
    void showchat1Click() { view_->showchat1Click(); } // runs the event loop
    void PWDEntry1Click() { contactlist_.PWDEntry1Click(); }
    void MsgTxtChange() { composer_.MsgTxtChange(); }
    void SendbtnClick() { composer_.SendbtnClick(); }
    void DelFilebtnClick() { composer_.DelFilebtnClick(); }
    void play1Click() { voicecomposer_.play1Click(); }
    void Sound1MouseDown() { voicecomposer_.Sound1MouseDown(); }
    void Sound1MouseUp() { voicecomposer_.Sound1MouseUp(); }
    void SelFiletoSendClick() { composer_.SelFiletoSendClick(); }
    void getpwd2Click() { contactlist_.getpwd2Click(); }
    void ApplicationProperties1DropFiles(const QStringList &files)
    {
        composer_.ApplicationProperties1DropFiles(files);
    }
    void ScrollBox1Resize() { view_->ScrollBox1Resize(); }
    void ScrollBox1VScroll(qint32 &ScrollPos) { view_->ScrollBox1VScroll(ScrollPos); } // runs the event loop
    void Timer1Timer() { messagepoll_.Timer1Timer(); }
    void Timer2Timer() { messagepoll_.Timer2Timer(); }
    void Timer3Timer() { voicecomposer_.Timer3Timer(); }
    void Timer4Timer() { messagepoll_.Timer4Timer(); }
    void Timer5Timer();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The pieces of the window: they use its widgets by name.
    friend class Composer;
    friend class ContactList;
    friend class MessagePoll;
    friend class SavedSettings;
    friend class VoiceComposer;

    void createlayout();
    void createcomponents();
    void showcontactmenu(const QPoint &pos);
    // Disabling the widget that holds the keyboard focus hands the focus on
    // along the tab order, to the read-only attachment field as often as not.
    // holdfocus notes where it was before an operation disables anything;
    // setbuttons gives it back once the contact list is enabled again.
    void holdfocus();
    void restorefocus();

    std::unique_ptr<ProgressBarLink> progressbar_;
    ConversationView *view_ = new ConversationView(*this, this);
    Composer composer_{*this};
    VoiceComposer voicecomposer_{*this};
    ContactList contactlist_{*this};
    MessagePoll messagepoll_{*this};
    SavedSettings savedsettings_{*this};
    // Which files this run has read, or found missing, without error: only
    // those are written back at shut-down, so a file that could not be read
    // (or was never reached) keeps its contents.
    bool owndataloaded_ = false;
    bool userlistloaded_ = false;
    bool settingsloaded_ = false;
    // tempdir names the program's own folder (it starts as a relative name).
    bool tempdirready_ = false;
    bool focusheld_ = false;
    QPointer<QWidget> focusbefore_;
    // The contact list's last choice came from a click rather than a key: the
    // user goes on to write, not through the list.
    bool listclicked_ = false;
};
