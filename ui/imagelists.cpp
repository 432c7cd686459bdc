#include "imagelists.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QToolButton>

QPixmap ImageList::image(int index) const
{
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

class PictureStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_SmallIconSize && qobject_cast<const QMenu *>(widget))
            return 25;
        if (metric == PM_DefaultFrameWidth && qobject_cast<const QToolButton *>(widget))
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

void showpicturesatsize(QWidget *widget)
{
    // One style for all such widgets, living as long as the application.
    static QPointer<QStyle> style;
    if (!style) {
        style = new PictureStyle;
        style->setParent(qApp);
    }
    widget->setStyle(style);
}

QIcon picture(const QString &name, int size)
{
    QIcon icon;
    icon.addFile(picturepath(name, size, ""), QSize(size, size));
    icon.addFile(picturepath(name, size, "@2x"), QSize(2 * size, 2 * size));
    return icon;
}

ImageList contactsymbols()
{
    QStringList names;
    for (int i = 0;
         QFile::exists(picturepath(QStringLiteral("symbol-%1").arg(i, 2, 10, QLatin1Char('0')), 32, "")); ++i)
        names.append(QStringLiteral("symbol-%1").arg(i, 2, 10, QLatin1Char('0')));
    return namedlist(32, names);
}

ImageList entrymenuimages()
{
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
