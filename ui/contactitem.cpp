/*
 * Keeps each contact item's share in its list's ContactIds count in step with its user ID. The
 * constructor counts the initially empty ID, setfield moves the count from the old ID to the new
 * one, and the destructor or releaseid takes it back. releaseid also drops the pointer, so a later
 * destructor removes nothing twice.
 */
#include "contactitem.h"

#include "imagelists.h"

void ContactIds::remove(const QByteArray &userid)
{
    const auto it = counts_.find(userid);
    // An ID whose count reaches zero leaves the hash, so count reports 0 again; an unknown ID is
    // ignored.
    if (it != counts_.end() && --*it == 0)
        counts_.erase(it);
}

ContactItem::ContactItem(std::shared_ptr<ContactIds> ids) : fields_(fieldcount), ids_(std::move(ids))
{
    setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    if (ids_)
        ids_->add(fields_.at(userid));
}

ContactItem::~ContactItem()
{
    if (ids_)
        ids_->remove(fields_.at(userid));
}

void ContactItem::setfield(Field f, const QByteArray &value)
{
    if (f == userid && ids_) {
        ids_->remove(fields_.at(userid));
        ids_->add(value);
    }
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

void ContactItem::releaseid()
{
    if (ids_)
        ids_->remove(fields_.at(userid));
    ids_.reset();
}
