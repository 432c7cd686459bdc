// Renders the program's pictures at build time: icons from an SVG icon theme
// and contact symbols from a colour emoji font, each as NAME.png and
// NAME@2x.png (for a scale factor of 2) in a folder named after its size.
//
// Usage: renderpictures MANIFEST THEMEDIR EMOJIFONT OUTDIR
// A manifest line is "SIZE NAME SOURCE"; SOURCE is an SVG path inside THEMEDIR
// or "emoji:" followed by code points in hex joined with "+". Lines starting
// with "#" and empty lines are skipped.

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int scales[] = {1, 2};

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "renderpictures: %s\n", qPrintable(message));
    std::exit(1);
}

QImage canvas(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// An icon is drawn at the largest whole multiple of the size it was designed
// for that fits its square, centred, so its lines stay on the pixel grid; at a
// scale factor of 2 the same design is drawn twice as large, as the theme's
// own @2x folders do. A design larger than its square would be drawn at a
// fraction of its size, its lines between pixels, and is refused.
QImage rendersvg(QSvgRenderer &svg, int size, int scale, const QString &where)
{
    const QSize design = svg.defaultSize();
    const int edge = qMax(design.width(), design.height());
    if (edge <= 0 || edge > size)
        fail(QStringLiteral("%1: the design of %2 pixels does not fit %3").arg(where).arg(edge).arg(size));
    const int drawn = edge * (size / edge) * scale;
    const int offset = (size * scale - drawn) / 2;
    QImage image = canvas(size * scale);
    QPainter painter(&image);
    svg.render(&painter, QRectF(offset, offset, drawn, drawn));
    return image;
}

QRect opaquebounds(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 8)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// The font holds bitmaps of about 128 pixels; the glyph is drawn at that size,
// cut to its visible square and scaled down, so every symbol fills the square
// alike whatever its metrics.
QImage renderemoji(const QFont &font, const QString &text, int size, int scale)
{
    QImage large = canvas(256);
    {
        QPainter painter(&large);
        painter.setFont(font);
        painter.drawText(large.rect(), Qt::AlignCenter, text);
    }
    QRect bounds = opaquebounds(large);
    if (bounds.isEmpty())
        return {};
    const int edge = qMax(bounds.width(), bounds.height());
    bounds = QRect(bounds.center().x() - edge / 2, bounds.center().y() - edge / 2, edge, edge);
    const int margin = scale;
    const int inner = size * scale - 2 * margin;
    QImage image = canvas(size * scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(margin, margin, inner, inner), large, bounds);
    return image;
}

QString emojitext(const QString &codes)
{
    QString text;
    for (const QString &code : codes.split(QLatin1Char('+'))) {
        bool ok = false;
        const char32_t point = code.toUInt(&ok, 16);
        if (!ok || point == 0 || point > 0x10FFFF)
            fail(QStringLiteral("bad code point \"%1\"").arg(code));
        text += QString::fromUcs4(&point, 1);
    }
    return text;
}

void save(const QImage &image, const QString &path)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !image.save(path, "PNG"))
        fail(QStringLiteral("cannot write %1").arg(path));
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 5)
        fail(QStringLiteral("usage: renderpictures MANIFEST THEMEDIR EMOJIFONT OUTDIR"));
    const QString manifest = QString::fromLocal8Bit(argv[1]);
    const QDir theme(QString::fromLocal8Bit(argv[2]));
    const QString fontfile = QString::fromLocal8Bit(argv[3]);
    const QDir out(QString::fromLocal8Bit(argv[4]));

    const int fontid = QFontDatabase::addApplicationFont(fontfile);
    if (fontid < 0)
        fail(QStringLiteral("cannot load the font %1").arg(fontfile));
    QFont emojifont(QFontDatabase::applicationFontFamilies(fontid).value(0));
    emojifont.setPixelSize(128);
    const QFontMetrics metrics(emojifont);

    QFile file(manifest);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        fail(QStringLiteral("cannot read %1").arg(manifest));
    QTextStream lines(&file);
    int count = 0;
    for (int number = 1; !lines.atEnd(); ++number) {
        const QString line = lines.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = false;
        const int size = fields.value(0).toInt(&ok);
        if (fields.size() != 3 || !ok || size <= 0)
            fail(QStringLiteral("%1:%2: expected \"SIZE NAME SOURCE\"").arg(manifest).arg(number));
        const QString name = fields.at(1), source = fields.at(2);
        const QString base = out.filePath(QStringLiteral("%1/%2").arg(size).arg(name));

        if (source.startsWith(QLatin1String("emoji:"))) {
            const QString text = emojitext(source.mid(6));
            for (const char32_t point : text.toUcs4())
                if (point != 0xFE0F && point != 0x200D && !metrics.inFontUcs4(point))
                    fail(QStringLiteral("%1:%2: the font has no U+%3")
                             .arg(manifest)
                             .arg(number)
                             .arg(uint(point), 4, 16, QLatin1Char('0')));
            for (const int scale : scales) {
                const QImage image = renderemoji(emojifont, text, size, scale);
                if (image.isNull())
                    fail(QStringLiteral("%1:%2: %3 draws nothing").arg(manifest).arg(number).arg(source));
                save(image, scale == 1 ? base + ".png" : base + "@2x.png");
            }
        } else {
            QSvgRenderer svg(theme.filePath(source));
            if (!svg.isValid())
                fail(QStringLiteral("%1:%2: cannot read %3")
                         .arg(manifest)
                         .arg(number)
                         .arg(theme.filePath(source)));
            const QString where = QStringLiteral("%1:%2").arg(manifest).arg(number);
            for (const int scale : scales)
                save(rendersvg(svg, size, scale, where), scale == 1 ? base + ".png" : base + "@2x.png");
        }
        ++count;
    }
    if (count == 0)
        fail(QStringLiteral("%1 names no picture").arg(manifest));
    return 0;
}
