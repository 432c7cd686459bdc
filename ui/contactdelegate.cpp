#include "contactdelegate.h"

#include "contactitem.h"

void ContactListDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const bool unread = index.column() == 0 && !index.data(ContactItem::newcountrole).toString().isEmpty();
    const QColor colour = unread ? QColor(255, 0, 0) : QColor(0, 0, 0);
    option->palette.setColor(QPalette::Text, colour);
    option->palette.setColor(QPalette::HighlightedText, colour);
    if (index.column() == 2)
        option->decorationAlignment = Qt::AlignCenter;
}
