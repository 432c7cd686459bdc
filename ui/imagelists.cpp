#include "imagelists.h"

#include <QPainter>
#include <QPainterPath>

QPixmap ImageList::image(int index) const
{
    return index >= 0 && index < Count() ? images_.at(index) : QPixmap();
}

QIcon ImageList::icon(int index) const
{
    return index >= 0 && index < Count() ? QIcon(images_.at(index)) : QIcon();
}

namespace {

QPixmap blank(int size)
{
    QPixmap p(size, size);
    p.fill(Qt::transparent);
    return p;
}

QPixmap padlock(int size)
{
    QPixmap p = blank(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 32.0;
    g.setPen(QPen(QColor(0x70, 0x70, 0x70), 3 * s));
    g.setBrush(Qt::NoBrush);
    g.drawArc(QRectF(9 * s, 4 * s, 14 * s, 16 * s), 0, 180 * 16);
    g.drawLine(QPointF(9 * s, 12 * s), QPointF(9 * s, 15 * s));
    g.drawLine(QPointF(23 * s, 12 * s), QPointF(23 * s, 15 * s));
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0xE0, 0xB0, 0x20));
    g.drawRoundedRect(QRectF(6 * s, 14 * s, 20 * s, 15 * s), 3 * s, 3 * s);
    g.setBrush(QColor(0x40, 0x30, 0x10));
    g.drawEllipse(QPointF(16 * s, 20 * s), 2 * s, 2 * s);
    g.drawRect(QRectF(15 * s, 20 * s, 2 * s, 5 * s));
    return p;
}

QPixmap shape(int size, int kind, const QColor &colour)
{
    QPixmap p = blank(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(colour.darker(150), 1.5));
    g.setBrush(colour);
    const QRectF r(3, 3, size - 6, size - 6);
    QPainterPath path;
    switch (kind) {
    case 0:
        path.addEllipse(r);
        break;
    case 1:
        path.addRoundedRect(r, 4, 4);
        break;
    case 2:
        path.moveTo(r.center().x(), r.top());
        path.lineTo(r.right(), r.center().y());
        path.lineTo(r.center().x(), r.bottom());
        path.lineTo(r.left(), r.center().y());
        path.closeSubpath();
        break;
    case 3:
        path.moveTo(r.center().x(), r.top());
        path.lineTo(r.right(), r.bottom());
        path.lineTo(r.left(), r.bottom());
        path.closeSubpath();
        break;
    default: {
        const QPointF c = r.center();
        for (int i = 0; i < 10; ++i) {
            const qreal radius = (i % 2 ? 0.4 : 1.0) * r.width() / 2;
            const qreal a = (i * 36 - 90) * 3.14159265 / 180;
            const QPointF pt(c.x() + radius * std::cos(a), c.y() + radius * std::sin(a));
            if (i == 0)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
        path.closeSubpath();
    }
    }
    g.drawPath(path);
    return p;
}

QPixmap lettered(int size, const QString &letter, const QColor &colour)
{
    QPixmap p = blank(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(colour);
    g.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 5.0, size / 5.0);
    QFont font = g.font();
    font.setBold(true);
    font.setPixelSize(qMax(6, size * 3 / 5));
    g.setFont(font);
    g.setPen(Qt::white);
    g.drawText(QRect(0, 0, size, size), Qt::AlignCenter, letter);
    return p;
}

const QColor palettecolours[] = {QColor(0xD0, 0x40, 0x40), QColor(0xE0, 0x90, 0x20), QColor(0xC8, 0xC0, 0x20),
                                 QColor(0x40, 0xA0, 0x40), QColor(0x30, 0xA0, 0xA0), QColor(0x40, 0x70, 0xD0),
                                 QColor(0x80, 0x50, 0xC0), QColor(0xC0, 0x50, 0x90)};

ImageList letteredlist(int size, const QList<QPair<QString, QColor>> &items)
{
    ImageList list(QSize(size, size));
    for (const auto &item : items)
        list.add(lettered(size, item.first, item.second));
    return list;
}

} // namespace

ImageList contactsymbols()
{
    ImageList list(QSize(32, 32));
    list.add(padlock(32));
    for (int kind = 0; kind < 5; ++kind)
        for (const QColor &c : palettecolours)
            list.add(shape(32, kind, c));
    return list;
}

ImageList entrymenuimages()
{
    const QColor grey(0x60, 0x60, 0x60), blue(0x30, 0x60, 0xC0), red(0xC0, 0x30, 0x30);
    return letteredlist(25, {{"1", grey},
                             {"2", grey},
                             {"3", grey},
                             {"4", grey},
                             {"5", grey},
                             {"6", grey},
                             {"S", blue},
                             {"O", blue},
                             {"C", blue},
                             {"X", red},
                             {"A", blue},
                             {"11", grey},
                             {"P", grey},
                             {"P", QColor(0xE0, 0xB0, 0x20)}});
}

ImageList composerimages()
{
    const QColor grey(0x60, 0x60, 0x60), red(0xC0, 0x30, 0x30), gold(0xE0, 0xB0, 0x20);
    ImageList list =
        letteredlist(23, {{"M", grey}, {"M", red}, {"2", grey}, {"3", grey}, {"K", gold}, {"K", grey}});
    return list;
}

ImageList contactmenuimages()
{
    const QColor grey(0x60, 0x60, 0x60), blue(0x30, 0x60, 0xC0), green(0x30, 0x90, 0x40),
        red(0xC0, 0x30, 0x30), gold(0xE0, 0xB0, 0x20);
    return letteredlist(25, {{"0", grey},
                             {"1", grey},
                             {"2", grey},
                             {"3", grey},
                             {"+", green},
                             {"E", blue},
                             {"X", red},
                             {"A", blue},
                             {"P", grey},
                             {"9", grey},
                             {"C", blue},
                             {"P", gold}});
}

ImageList loginimages()
{
    ImageList list(QSize(19, 19));
    for (const QColor &c : {QColor(0xC0, 0x30, 0x30), QColor(0x30, 0xA0, 0x40)}) {
        QPixmap p = blank(19);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(QPen(c.darker(150), 1));
        g.setBrush(c);
        g.drawEllipse(QRectF(2, 2, 15, 15));
        g.end();
        list.add(p);
    }
    return list;
}

QIcon glyph(const QString &letter, const QColor &colour, int size)
{
    return QIcon(lettered(size, letter, colour));
}
