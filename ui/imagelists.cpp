/*
 * Builds the program's indexed picture lists from bundled PNG resources, each picture holding a
 * plain and a double-size file. It also routes Qt's standard pictures to the same resources
 * through two proxy styles: one set on the whole application for message-box and file-dialog
 * icons, and a variant for single widgets that also sizes menu icons and tool-button frames. A
 * shared file icon provider asks the style for just three kinds of picture.
 */
#include "imagelists.h"

#include <QApplication>
#include <QFile>
#include <QFileIconProvider>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QToolButton>

QPixmap ImageList::image(int index) const
{
    // The pixmap is asked for at the list's size and the screen's scale factor, so at a factor of
    // 2 a 25-pixel list draws from the @2x file.
    return index >= 0 && index < Count() ? images_.at(index).pixmap(size_, qApp->devicePixelRatio())
                                         : QPixmap();
}

QIcon ImageList::icon(int index) const
{
    return index >= 0 && index < Count() ? images_.at(index) : QIcon();
}

namespace {

QString picturepath(const QString &name, int size, const char *suffix)
{
    return QStringLiteral(":/pictures/%1/%2%3.png").arg(size).arg(name, QLatin1String(suffix));
}

// Indices that no control shows keep an empty picture, so that the others
// keep their places.
const QString unused;

ImageList namedlist(int size, const QStringList &names)
{
    ImageList list(QSize(size, size));
    for (const QString &name : names) {
        // An empty name marks an unused index, and a transparent square of the list's size holds
        // its place.
        if (name.isEmpty()) {
            QPixmap empty(size, size);
            empty.fill(Qt::transparent);
            list.add(QIcon(empty));
        } else {
            list.add(picture(name, size));
        }
    }
    return list;
}

struct StandardPicture {
    QStyle::StandardPixmap pixmap;
    const char *name;
    int size;
};

// What message boxes and the file dialog ask the style for. The dialog's list
// view lays its items out side by side, its detailed view one per row; links
// look like what they point to. A yes confirms as OK does, a no declines as
// Cancel does.
constexpr StandardPicture standardpictures[] = {
    {QStyle::SP_DialogOkButton, "dialog-ok", 16},
    {QStyle::SP_DialogYesButton, "dialog-ok", 16},
    {QStyle::SP_DialogCancelButton, "dialog-cancel", 16},
    {QStyle::SP_DialogNoButton, "dialog-cancel", 16},
    {QStyle::SP_DialogCloseButton, "dialog-close", 16},
    {QStyle::SP_DialogApplyButton, "dialog-ok-apply", 16},
    {QStyle::SP_DialogOpenButton, "document-open", 16},
    {QStyle::SP_DialogSaveButton, "document-save", 16},
    {QStyle::SP_DialogResetButton, "edit-clear", 16},
    {QStyle::SP_DialogDiscardButton, "edit-delete", 16},
    {QStyle::SP_DialogHelpButton, "help-contents", 16},
    {QStyle::SP_MessageBoxInformation, "dialog-information", 32},
    {QStyle::SP_MessageBoxWarning, "dialog-warning", 32},
    {QStyle::SP_MessageBoxCritical, "dialog-error", 32},
    {QStyle::SP_MessageBoxQuestion, "dialog-question", 32},
    {QStyle::SP_FileDialogToParent, "go-up", 16},
    {QStyle::SP_FileDialogNewFolder, "folder-new", 16},
    {QStyle::SP_FileDialogListView, "view-list-icons", 16},
    {QStyle::SP_FileDialogDetailedView, "view-list-details", 16},
    {QStyle::SP_DirIcon, "folder", 16},
    {QStyle::SP_DirClosedIcon, "folder", 16},
    {QStyle::SP_DirLinkIcon, "folder", 16},
    {QStyle::SP_DirOpenIcon, "folder-open", 16},
    {QStyle::SP_DirLinkOpenIcon, "folder-open", 16},
    {QStyle::SP_FileIcon, "unknown", 16},
    {QStyle::SP_FileLinkIcon, "unknown", 16},
    {QStyle::SP_DriveHDIcon, "drive-harddisk", 16},
    {QStyle::SP_ComputerIcon, "computer", 16},
};

class ProgramStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        // The size the message boxes' pictures were rendered for.
        if (metric == PM_MessageBoxIconSize)
            return 32;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    QIcon standardIcon(StandardPixmap pixmap, const QStyleOption *option,
                       const QWidget *widget) const override
    {
        // Back and forward swap with the layout direction: back in left-to-right gives
        // go-previous, back in right-to-left gives go-next, and forward the reverse. The option's
        // direction comes first, then the widget's, then the application's.
        if (pixmap == SP_ArrowBack || pixmap == SP_ArrowForward) {
            const Qt::LayoutDirection direction = option   ? option->direction
                                                  : widget ? widget->layoutDirection()
                                                           : QGuiApplication::layoutDirection();
            const bool left = (pixmap == SP_ArrowBack) == (direction == Qt::LeftToRight);
            return picture(QLatin1String(left ? "go-previous" : "go-next"), 16);
        }
        // The first table entry with this pixmap wins; a pixmap not in the table comes from the
        // base style.
        for (const StandardPicture &p : standardpictures)
            if (p.pixmap == pixmap)
                return picture(QLatin1String(p.name), p.size);
        return QProxyStyle::standardIcon(pixmap, option, widget);
    }
};

class PictureStyle : public ProgramStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        // Only menus get 25-pixel small icons and only tool buttons lose their frame; all other
        // metrics, the 32-pixel message-box icon among them, come from ProgramStyle.
        if (metric == PM_SmallIconSize && qobject_cast<const QMenu *>(widget))
            return 25;
        if (metric == PM_DefaultFrameWidth && qobject_cast<const QToolButton *>(widget))
            return 0;
        return ProgramStyle::pixelMetric(metric, option, widget);
    }
};

class StyleFileIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo &info) const override
    {
        // A root gets the drive picture, a folder the folder picture and any other entry the file
        // picture, so no entry gets a picture of its own.
        if (info.isRoot())
            return icon(Drive);
        return icon(info.isDir() ? Folder : File);
    }
};

} // namespace

void showpicturesatsize(QWidget *widget)
{
    // One style for all such widgets, living as long as the application.
    static QPointer<QStyle> style;
    // The QPointer turns null if the style is destroyed, and a new one is then made; as a child of
    // the application it is freed with it.
    if (!style) {
        style = new PictureStyle;
        style->setParent(qApp);
    }
    widget->setStyle(style);
}

void showprogrampictures(QApplication *app)
{
    app->setStyle(new ProgramStyle);
}

QAbstractFileIconProvider *fileiconprovider()
{
    // Made on the first call, shared by every dialog and never freed.
    static auto *provider = new StyleFileIconProvider;
    return provider;
}

QIcon picture(const QString &name, int size)
{
    QIcon icon;
    // Both files go into one icon, the plain one at size x size and the @2x one at twice that, so
    // Qt chooses by the size asked for.
    icon.addFile(picturepath(name, size, ""), QSize(size, size));
    icon.addFile(picturepath(name, size, "@2x"), QSize(2 * size, 2 * size));
    return icon;
}

ImageList contactsymbols()
{
    QStringList names;
    // Probes symbol-00, symbol-01 and so on among the 32-pixel pictures and stops at the first
    // number without a file, so a gap ends the list: with 00 to 11 present and 12 missing there
    // are 12 symbols.
    for (int i = 0;
         QFile::exists(picturepath(QStringLiteral("symbol-%1").arg(i, 2, 10, QLatin1Char('0')), 32, "")); ++i)
        names.append(QStringLiteral("symbol-%1").arg(i, 2, 10, QLatin1Char('0')));
    return namedlist(32, names);
}

ImageList entrymenuimages()
{
    // The unused slots keep the named pictures at fixed indices: document-save is 6 and
    // object-locked 13.
    return namedlist(25, {QStringLiteral("mail-attachment"), unused, unused, unused, unused, unused,
                          QStringLiteral("document-save"), QStringLiteral("document-open"),
                          QStringLiteral("edit-copy"), QStringLiteral("edit-delete"),
                          QStringLiteral("archive-insert"), QStringLiteral("media-playback-start"),
                          QStringLiteral("object-unlocked"), QStringLiteral("object-locked")});
}

ImageList composerimages()
{
    return namedlist(23, {QStringLiteral("audio-input-microphone"), QStringLiteral("media-record"), unused,
                          unused, QStringLiteral("object-locked"), QStringLiteral("object-unlocked")});
}

ImageList contactmenuimages()
{
    return namedlist(25, {unused, unused, unused, unused, QStringLiteral("list-add-user"),
                          QStringLiteral("document-edit"), QStringLiteral("list-remove-user"),
                          QStringLiteral("folder-stash"), QStringLiteral("object-unlocked"), unused,
                          QStringLiteral("dialog-messages"), QStringLiteral("object-locked")});
}

ImageList loginimages()
{
    return namedlist(19, {QStringLiteral("user-offline"), QStringLiteral("user-online")});
}
