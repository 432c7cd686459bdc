#include "contactdelegate.h"

#include "contactitem.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QStyle>
#include <cmath>

namespace {

double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// In 8 bits a channel, as the colour is painted: the contrast is judged on that.
QColor blend(const QColor &from, const QColor &to, double t)
{
    const auto mix = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
}

// The least share of `towards` in the blend that reaches the contrast, or
// more than 1 when even `towards` itself does not.
double leastblend(const QColor &wanted, const QColor &towards, const QColor &background, double minimum)
{
    if (contrastratio(towards, background) < minimum)
        return 2;
    // Starting below the minimum, the contrast can only fall until the blend
    // passes the background's luminance and rises from there: the blends that
    // reach the minimum form one stretch that ends at `towards`.
    double lo = 0, hi = 1;
    for (int i = 0; i < 20; ++i) {
        const double mid = (lo + hi) / 2;
        (contrastratio(blend(wanted, towards, mid), background) >= minimum ? hi : lo) = mid;
    }
    return hi;
}

// A caption wider than its cell keeps its unread count whole: the nickname
// before it is shortened instead of the end of the caption.
void keepcount(QStyleOptionViewItem *option, const QString &count)
{
    const QString suffix = QStringLiteral(" (") + count + QLatin1Char(')');
    if (option->rect.width() <= 0 || !option->text.endsWith(suffix))
        return;
    const QWidget *widget = option->widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    // The room the style draws the text in, less its margin on either side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const qreal room =
        style->subElementRect(QStyle::SE_ItemViewItemText, option, widget).width() - 2 * margin;
    const QFontMetricsF metrics(option->font);
    if (metrics.horizontalAdvance(option->text) <= room)
        return;
    const QString name = option->text.chopped(suffix.size());
    option->text = metrics.elidedText(name, Qt::ElideRight,
                                      qMax<qreal>(0, room - metrics.horizontalAdvance(suffix) - 1)) +
                   suffix;
}

} // namespace

double contrastratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableon(const QColor &wanted, const QColor &background, double minimum)
{
    if (contrastratio(wanted, background) >= minimum)
        return wanted;
    const QColor black(0, 0, 0), white(255, 255, 255);
    const double toblack = leastblend(wanted, black, background, minimum);
    const double towhite = leastblend(wanted, white, background, minimum);
    if (toblack > 1 && towhite > 1)
        return contrastratio(black, background) >= contrastratio(white, background) ? black : white;
    return toblack <= towhite ? blend(wanted, black, toblack) : blend(wanted, white, towhite);
}

void ContactListDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const QString count = index.data(ContactItem::newcountrole).toString();
    const bool unread = index.column() == 0 && !count.isEmpty();
    if (unread)
        keepcount(option, count);
    const QColor colour = unread ? QColor(255, 0, 0) : QColor(0, 0, 0);
    option->palette.setColor(QPalette::Text, colour);
    // Only a selected cell is drawn on the highlight (sizing asks unselected).
    if (option->state & QStyle::State_Selected)
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            option->palette.setColor(group, QPalette::HighlightedText,
                                     readableon(colour, option->palette.color(group, QPalette::Highlight)));
    if (index.column() == 2)
        option->decorationAlignment = Qt::AlignCenter;
}
