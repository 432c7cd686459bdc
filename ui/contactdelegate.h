#pragma once

#include <QColor>
#include <QStyledItemDelegate>

// Draws the contact list: the caption red while the contact has unread
// messages, every other column black, the key symbol centred in its column.
// A caption too wide for its column shortens the nickname, not the count.
// On the selection each colour becomes the nearest one that stays readable
// on the highlight.
class ContactListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// The contrast ratio of two colours by the relative luminance of sRGB
// (1 for equal colours, 21 for black on white).
double contrastratio(const QColor &a, const QColor &b);
// The wanted colour when its contrast with the background reaches minimum;
// otherwise the least change of it towards black or white that does.
QColor readableon(const QColor &wanted, const QColor &background, double minimum = 4.5);
