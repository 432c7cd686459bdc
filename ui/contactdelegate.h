#pragma once

#include <QStyledItemDelegate>

// Draws the contact list: the caption red while the contact has unread
// messages, every other column black, the key symbol centred in its column.
class ContactListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
