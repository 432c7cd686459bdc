#include "composertestutil.h"
#include "widgetsof.h"
#include "conversationtestutil.h"

#include "contactdialog.h"

#include <QDirIterator>
#include <QFileSystemModel>
#include <QSignalSpy>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QToolButton>

#include <functional>

// The pictures of the image lists and buttons, built into the program: each
// one there at its list's size and at twice that size, drawn unscaled, and
// screenshots of the windows that show them.
//
// Registered twice: as it is, and with QT_SCALE_FACTOR=2.

using namespace contacts;

namespace {

QImage argb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The smallest rectangle that holds every pixel of at least this opacity.
QRect bounds(const QImage &image, int alpha)
{
    const QImage a = argb(image);
    QRect r;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (qAlpha(a.pixel(x, y)) >= alpha)
                r |= QRect(x, y, 1, 1);
    return r;
}

// Where shot is bare with picture drawn over it, unscaled; (-1, -1) when
// nowhere. bare is the same widget showing a transparent picture instead, so a
// picture scaled by even one pixel, or blurred, is not found. The picture's
// transparent margin may lie outside the widget.
QPoint findunscaled(const QImage &shotimage, const QImage &bareimage, const QImage &pictureimage)
{
    const QImage shot = argb(shotimage), bare = argb(bareimage);
    const QImage picture = pictureimage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (shot.size() != bare.size())
        return {-1, -1};
    const QRect drawn = bounds(picture, 1);
    if (drawn.isEmpty())
        return {-1, -1};
    auto close = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) <= 2 && qAbs(qGreen(a) - qGreen(b)) <= 2 &&
               qAbs(qBlue(a) - qBlue(b)) <= 2;
    };
    for (int oy = -drawn.top(); oy + drawn.bottom() < shot.height(); ++oy)
        for (int ox = -drawn.left(); ox + drawn.right() < shot.width(); ++ox) {
            bool all = true;
            for (int y = drawn.top(); all && y <= drawn.bottom(); ++y)
                for (int x = drawn.left(); all && x <= drawn.right(); ++x) {
                    const QRgb p = picture.pixel(x, y), b = bare.pixel(ox + x, oy + y);
                    const int a = 255 - qAlpha(p);
                    const QRgb over =
                        qRgb(qRed(p) + (qRed(b) * a + 127) / 255, qGreen(p) + (qGreen(b) * a + 127) / 255,
                             qBlue(p) + (qBlue(b) * a + 127) / 255);
                    all = close(shot.pixel(ox + x, oy + y), over);
                }
            if (all)
                return {ox, oy};
        }
    return {-1, -1};
}

// The size a picture was made for: the smallest of its icon.
int nativesize(const QIcon &icon)
{
    const QList<QSize> sizes = icon.availableSizes();
    return sizes.isEmpty() ? 0 : sizes.first().width();
}

// A transparent picture of the given size on this screen.
QIcon transparent(int size)
{
    const qreal scale = qApp->devicePixelRatio();
    QPixmap empty(QSize(size, size) * scale);
    empty.setDevicePixelRatio(scale);
    empty.fill(Qt::transparent);
    return QIcon(empty);
}

bool visible(const QImage &image)
{
    return !bounds(image, 129).isEmpty();
}

// The picture an icon gives for size on this screen.
QImage pictureof(const QIcon &icon, int size, bool enabled = true)
{
    return icon.pixmap(QSize(size, size), qApp->devicePixelRatio(), enabled ? QIcon::Normal : QIcon::Disabled)
        .toImage();
}

QString screenshotpath(const QString &name)
{
    const qreal scale = qApp->devicePixelRatio();
    return QStringLiteral(VARNHOLM_SCREENSHOT_DIR "/") + name +
           (scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale)) + QStringLiteral(".png");
}

} // namespace

class TestPictures : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServerFixture> server;
    QPointer<TForm1> w;

    TEintrag *entrywith(const QString &attachment) const
    {
        for (TEintrag *e : w->view()->eintraege())
            if (e->Anhang->text() == attachment)
                return e;
        return nullptr;
    }

    // Where a click on the entry's attachment button opens its menu.
    static QPoint entrymenuplace(TEintrag *e) { return e->Anhang->mapToGlobal(QPoint(8, 8)) + QPoint(3, 3); }

    QMenu *openentrymenu(TEintrag *e)
    {
        QMenu *menu = e->entrymenu();
        menu->popup(entrymenuplace(e));
        return QTest::qWaitForWindowExposed(menu) ? menu : nullptr;
    }

private slots:
    // A logged-in window with three contacts, one of them with a stored chat
    // password, and Bob's conversation open: texts both ways, a file and a
    // voice message, and a text being written.
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(QStringLiteral(VARNHOLM_SCREENSHOT_DIR)));
        server = composer::startserver({"bob", "carol", "dave"});
        QVERIFY(server->isrunning());
        w = startwindow(record("Bob", "bob", 15) + record("Carol", "carol", 16, "ourchat1") +
                        record("Dave", "dave", 21));
        QVERIFY(w);
        QTRY_VERIFY_WITH_TIMEOUT(loggedin, 60000);
        w->setpwdicon();
        using convtest::messagebytes;
        QVERIFY(convtest::writemessage(
            "bob", 0,
            messagebytes("Hi Alice! The photos from Saturday.", "0", "photos.zip", QByteArray(3000, 'z'))));
        QVERIFY(convtest::writemessage("bob", 1, messagebytes("Thanks, they look great!", "1")));
        QVERIFY(convtest::writemessage(
            "bob", 2, messagebytes({}, "0", "voicemsg_20261213_133000.ogg", QByteArray(2000, 'v'))));
        QVERIFY(convtest::writemessage("bob", 3, messagebytes("See you on Sunday.", "1")));
        convtest::select(w, "bob");
        QCOMPARE(w->view()->eintraege().size(), 4);
        widgetsof(*w).MsgTxt->setPlainText(QStringLiteral("Shall I bring the cake?"));
        QVERIFY(widgetsof(*w).Sendbtn->isEnabled());
    }

    void cleanupTestCase()
    {
        setmodalanswer({});
        delete w;
    }

    // Every picture a control shows is in the program at the list's size and
    // at twice that size, shows something, and differs from the others of its
    // list. The symbols keep their number: a contact stores its symbol's
    // index, and an index past the list is replaced by a random one.
    void lists_data()
    {
        QTest::addColumn<int>("list");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("used");
        QList<int> symbols;
        for (int i = 0; i < 41; ++i)
            symbols.append(i);
        QTest::newRow("contact symbols") << 1 << 32 << 41 << symbols;
        QTest::newRow("entry menu") << 2 << 25 << 14 << QList<int>{0, 6, 7, 8, 9, 10, 11, 12, 13};
        QTest::newRow("composer") << 3 << 23 << 6 << QList<int>{0, 1, 4, 5};
        QTest::newRow("contact menu") << 4 << 25 << 12 << QList<int>{4, 5, 6, 7, 8, 10, 11};
        QTest::newRow("login") << 5 << 19 << 2 << QList<int>{0, 1};
    }
    void lists()
    {
        QFETCH(int, list);
        QFETCH(int, size);
        QFETCH(int, count);
        QFETCH(QList<int>, used);
        const ImageList *lists[] = {nullptr,
                                    &widgetsof(*w).ImageList1,
                                    &widgetsof(*w).ImageList2,
                                    &widgetsof(*w).ImageList3,
                                    &widgetsof(*w).ImageList4,
                                    &widgetsof(*w).ImageList5};
        const ImageList &images = *lists[list];
        QCOMPARE(images.size(), QSize(size, size));
        QCOMPARE(images.Count(), count);
        QList<QImage> seen;
        for (int i : used) {
            const QIcon icon = images.icon(i);
            for (int scale : {1, 2}) {
                const QImage image = argb(icon.pixmap(QSize(size, size), scale).toImage());
                QVERIFY2(image.size() == QSize(size, size) * scale, qPrintable(QString::number(i)));
                QVERIFY2(visible(image), qPrintable(QString::number(i)));
                QVERIFY2(!seen.contains(image), qPrintable(QStringLiteral("%1 repeats another").arg(i)));
                seen.append(image);
            }
        }
    }

    // The licences of both sets travel with their pictures.
    void licences()
    {
        for (const char *name : {"breeze-icon-theme.copyright", "fonts-noto-color-emoji.copyright",
                                 "licences/LGPL-3", "licences/GPL-3", "licences/Apache-2.0"}) {
            QFile file(QStringLiteral(":/pictures/") + QLatin1String(name));
            QVERIFY2(file.open(QIODevice::ReadOnly) && file.size() > 1000, name);
        }
    }

    // Every picture message boxes and the file dialog ask the style for is
    // one of ours, or none: never one of Qt's own fallbacks.
    void standardpictures_data()
    {
        QTest::addColumn<int>("pixmap");
        const std::pair<const char *, QStyle::StandardPixmap> asked[] = {
            {"message information", QStyle::SP_MessageBoxInformation},
            {"message warning", QStyle::SP_MessageBoxWarning},
            {"message critical", QStyle::SP_MessageBoxCritical},
            {"message question", QStyle::SP_MessageBoxQuestion},
            {"button OK", QStyle::SP_DialogOkButton},
            {"button Cancel", QStyle::SP_DialogCancelButton},
            {"button Yes", QStyle::SP_DialogYesButton},
            {"button No", QStyle::SP_DialogNoButton},
            {"button Open", QStyle::SP_DialogOpenButton},
            {"button Save", QStyle::SP_DialogSaveButton},
            {"button Close", QStyle::SP_DialogCloseButton},
            {"button Apply", QStyle::SP_DialogApplyButton},
            {"button Reset", QStyle::SP_DialogResetButton},
            {"button Discard", QStyle::SP_DialogDiscardButton},
            {"button Help", QStyle::SP_DialogHelpButton},
            {"back", QStyle::SP_ArrowBack},
            {"forward", QStyle::SP_ArrowForward},
            {"to parent", QStyle::SP_FileDialogToParent},
            {"new folder", QStyle::SP_FileDialogNewFolder},
            {"list view", QStyle::SP_FileDialogListView},
            {"detailed view", QStyle::SP_FileDialogDetailedView},
            {"folder", QStyle::SP_DirIcon},
            {"folder closed", QStyle::SP_DirClosedIcon},
            {"folder open", QStyle::SP_DirOpenIcon},
            {"folder link", QStyle::SP_DirLinkIcon},
            {"folder link open", QStyle::SP_DirLinkOpenIcon},
            {"file", QStyle::SP_FileIcon},
            {"file link", QStyle::SP_FileLinkIcon},
            {"drive", QStyle::SP_DriveHDIcon},
            {"computer", QStyle::SP_ComputerIcon},
        };
        for (const auto &[name, pixmap] : asked)
            QTest::newRow(name) << int(pixmap);
    }
    void standardpictures()
    {
        QFETCH(int, pixmap);
        const QIcon icon = qApp->style()->standardIcon(QStyle::StandardPixmap(pixmap));
        if (icon.isNull())
            return;
        const int size = nativesize(icon);
        const QImage shown = argb(pictureof(icon, size));
        const bool twice = qApp->devicePixelRatio() == 2;
        bool ours = false;
        QDirIterator it(QStringLiteral(":/pictures/%1").arg(size), {QStringLiteral("*.png")});
        while (!ours && it.hasNext()) {
            const QString file = it.next();
            if (file.endsWith(QLatin1String("@2x.png")) == twice)
                ours = argb(QImage(file)) == shown;
        }
        QVERIFY(ours);
    }

    // What a button, the status bar or the contact list draws holds its
    // picture pixel for pixel, on this screen's scale.
    void unscaled_data()
    {
        QTest::addColumn<QString>("widget");
        for (const char *name : {"SpeedButton1", "newuser2", "Settings1", "hilfe1", "SpeedButton2", "Search1",
                                 "DelFilebtn", "play1", "Sound1", "SelFiletoSend", "getpwd2", "Sendbtn"})
            QTest::newRow(name) << QString::fromLatin1(name);
        QTest::newRow("login symbol") << "StatusBar1Panels[0]";
        QTest::newRow("contact symbol") << "ListView1";
        QTest::newRow("attachment button") << "Anhang";
    }
    void unscaled()
    {
        QFETCH(QString, widget);
        QWidget *shown = nullptr;
        QIcon icon;
        int size = 0;
        bool enabled = true;
        std::function<void(const QIcon &)> show;
        if (widget == "StatusBar1Panels[0]") {
            QLabel *label = widgetsof(*w).StatusBar1Panels[0];
            shown = label;
            size = widgetsof(*w).ImageList5.size().width();
            icon = QIcon(label->pixmap());
            show = [label, size](const QIcon &i) {
                label->setPixmap(i.pixmap(QSize(size, size), qApp->devicePixelRatio()));
            };
        } else if (widget == "ListView1") {
            ContactItem *dave = w->contactbyid("dave"); // not selected: drawn as it is
            shown = widgetsof(*w).ListView1->viewport();
            size = nativesize(dave->icon(0));
            icon = dave->icon(0);
            show = [dave](const QIcon &i) { dave->setIcon(0, i); };
        } else if (widget == "Anhang") {
            TEintrag *e = entrywith(QString()); // a text without attachment
            QVERIFY(e);
            shown = e->Anhang;
            size = nativesize(e->Anhang->icon());
            icon = e->Anhang->icon();
            show = [e](const QIcon &i) { e->Anhang->setIcon(i); };
        } else {
            auto *button = w->findChild<QToolButton *>(widget);
            QVERIFY(button);
            shown = button;
            size = nativesize(button->icon());
            icon = button->icon();
            enabled = button->isEnabled();
            show = [button](const QIcon &i) { button->setIcon(i); };
        }
        const QImage picture = pictureof(icon, size, enabled);
        QVERIFY(visible(picture));
        const QImage shot = shown->grab().toImage();
        show(transparent(size));
        const QImage bare = shown->grab().toImage();
        show(icon);
        QVERIFY2(findunscaled(shot, bare, picture) != QPoint(-1, -1), qPrintable(widget));
    }

    // Both menus show their items' pictures unscaled.
    void menus_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::newRow("entry menu") << "entry";
        QTest::newRow("contact menu") << "contact";
    }
    void menus()
    {
        QFETCH(QString, menu);
        QMenu *shown = nullptr;
        if (menu == "entry") {
            TEintrag *e = entrywith(QStringLiteral("photos.zip"));
            QVERIFY(e);
            shown = openentrymenu(e);
        } else {
            shown = widgetsof(*w).PopupMenu1;
            w->PopupMenu1Popup();
            shown->popup(widgetsof(*w).ListView1->viewport()->mapToGlobal(QPoint(20, 20)));
            QVERIFY(QTest::qWaitForWindowExposed(shown));
        }
        QVERIFY(shown);
        QList<QAction *> items;
        QList<QIcon> icons;
        for (QAction *a : shown->actions())
            if (!a->isSeparator()) {
                items.append(a);
                icons.append(a->icon());
            }
        QCOMPARE(items.size(), 6);
        const QImage shot = shown->grab().toImage();
        for (QAction *a : items)
            a->setIcon(transparent(25));
        const QImage bare = shown->grab().toImage();
        for (qsizetype i = 0; i < items.size(); ++i)
            items[i]->setIcon(icons[i]);
        shown->close();
        for (qsizetype i = 0; i < items.size(); ++i)
            QVERIFY2(findunscaled(shot, bare, pictureof(icons[i], 25, items[i]->isEnabled())) !=
                         QPoint(-1, -1),
                     qPrintable(items[i]->text()));
    }

    // The main window with the conversation, the contact dialog with its symbol
    // chooser, and the entry menu over the conversation, saved into the build
    // folder to be looked at.
    void screenshots()
    {
        QVERIFY(w->grab().save(screenshotpath(QStringLiteral("mainwindow"))));

        QImage dialog;
        setmodalanswer([&dialog](QDialog *d) {
            d->show();
            if (QTest::qWaitForWindowExposed(d))
                dialog = d->grab().toImage();
            return int(QDialog::Rejected);
        });
        widgetsof(*w).MenuItem2->trigger();
        setmodalanswer([](QDialog *) { return int(QDialog::Rejected); });
        QVERIFY(!dialog.isNull());
        QVERIFY(dialog.save(screenshotpath(QStringLiteral("contactdialog"))));

        TEintrag *e = entrywith(QStringLiteral("photos.zip"));
        QVERIFY(e);
        QMenu *menu = openentrymenu(e);
        QVERIFY(menu);
        QPixmap both = w->grab();
        {
            QPainter painter(&both);
            // Where the menu opens on a screen large enough for the window;
            // the offscreen screen is smaller and pushes it aside.
            painter.drawPixmap(entrymenuplace(e) - w->mapToGlobal(QPoint(0, 0)), menu->grab());
        }
        menu->close();
        QVERIFY(both.save(screenshotpath(QStringLiteral("entrymenu"))));

        // The message boxes and both file dialogs: their buttons show pictures
        // where the platform asks for them (an X11 desktop, not offscreen).
        const auto shown = [](QDialog *d) {
            d->show();
            const QImage image = QTest::qWaitForWindowExposed(d) ? d->grab().toImage() : QImage();
            d->hide();
            return image;
        };
        QMessageBox question(QMessageBox::Warning, langtext.value(39), langtext.value(36),
                             QMessageBox::Yes | QMessageBox::No, w);
        QVERIFY(shown(&question).save(screenshotpath(QStringLiteral("questionbox"))));
        QMessageBox notice(QMessageBox::Warning, langtext.value(84), langtext.value(126), QMessageBox::Ok, w);
        QVERIFY(shown(&notice).save(screenshotpath(QStringLiteral("okbox"))));
        QImage open, save;
        setmodalanswer([&](QDialog *d) {
            // As the user sees it once its folder has been read and the
            // places beside it have their pictures.
            auto *model = d->findChild<QFileSystemModel *>();
            auto *places = d->findChild<QListView *>(QStringLiteral("sidebar"));
            if (model && places) {
                QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
                QSignalSpy placed(places->model(), &QAbstractItemModel::dataChanged);
                d->show();
                loaded.wait();
                placed.wait();
            }
            (open.isNull() ? open : save) = shown(d);
            return int(QDialog::Rejected);
        });
        w->SelFiletoSendClick();
        QString file = QStringLiteral("photos.zip");
        w->choosesavefile(file);
        setmodalanswer([](QDialog *) { return int(QDialog::Rejected); });
        QVERIFY(open.save(screenshotpath(QStringLiteral("opendialog"))));
        QVERIFY(save.save(screenshotpath(QStringLiteral("savedialog"))));
    }
};

CONTACTS_TEST_MAIN(TestPictures)
#include "tst_pictures.moc"
