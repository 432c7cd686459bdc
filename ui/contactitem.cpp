#include "contactitem.h"

#include "imagelists.h"

ContactItem::ContactItem() : fields_(fieldcount)
{
    setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
}

void ContactItem::setfield(Field f, const QByteArray &value)
{
    fields_[f] = value;
    if (f == userid)
        setText(1, QString::fromUtf8(value));
    else if (f == newcount)
        emitDataChanged(); // the caption's colour follows the count
}

void ContactItem::setimageindex(qint32 index, const ImageList &symbols)
{
    imageindex_ = index;
    setIcon(0, symbols.icon(index));
}

void ContactItem::setkeyimage(bool shown, const ImageList &symbols)
{
    keyimage_ = shown;
    setIcon(2, shown ? symbols.icon(0) : QIcon());
}

QVariant ContactItem::data(int column, int role) const
{
    if (role == newcountrole)
        return QString::fromUtf8(fields_.at(newcount));
    return QTreeWidgetItem::data(column, role);
}
