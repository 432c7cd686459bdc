#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QTreeWidgetItem>
#include <memory>

class ImageList;
class ContactItem;

// How many items of one contact list carry each user ID. The items keep it
// current themselves (creation, change of ID, deletion), so a question about
// one ID costs the same however long the list is.
class ContactIds {
public:
    int count(const QByteArray &userid) const { return counts_.value(userid); }

private:
    friend class ContactItem;
    void add(const QByteArray &userid) { ++counts_[userid]; }
    void remove(const QByteArray &userid);

    QHash<QByteArray, int> counts_;
};

// One contact of the contact list: the caption (column 0), the symbol and ten
// text fields; column 1 shows the user ID, column 2 the key symbol.
class ContactItem : public QTreeWidgetItem {
public:
    enum Field {
        userid,
        keycolumn,
        draftfile,
        drafttext,
        nickname,
        newcount,
        chatpwd,
        savechatpwd,
        sendpwd,
        spare,
        fieldcount
    };
    // The unread count as the list's drawing reads it (any column).
    static constexpr int newcountrole = Qt::UserRole + 1;

    // ids: the count of the list the item is meant for; the item shares it, so
    // the count may be released before or after the item.
    explicit ContactItem(std::shared_ptr<ContactIds> ids = {});
    ~ContactItem() override;

    QByteArray caption() const { return text(0).toUtf8(); }
    void setcaption(const QByteArray &caption) { setText(0, QString::fromUtf8(caption)); }
    QByteArray field(Field f) const { return fields_.at(f); }
    void setfield(Field f, const QByteArray &value);
    qint32 imageindex() const { return imageindex_; }
    void setimageindex(qint32 index, const ImageList &symbols);
    // The key column's picture: the padlock while a chat password is stored.
    void setkeyimage(bool shown, const ImageList &symbols);
    bool keyimage() const { return keyimage_; }

    QVariant data(int column, int role) const override;
    // The item no longer counts its user ID: it has been taken out of its list.
    void releaseid();

    static ContactItem *of(QTreeWidgetItem *item) { return static_cast<ContactItem *>(item); }

private:
    QByteArrayList fields_;
    std::shared_ptr<ContactIds> ids_;
    qint32 imageindex_ = -1;
    bool keyimage_ = false;
};
