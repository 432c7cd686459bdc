#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>

// A list of pictures of one size, addressed by index.
class ImageList {
public:
    explicit ImageList(QSize size = {}) : size_(size) {}
    QSize size() const { return size_; }
    int Count() const { return int(images_.size()); }
    void add(const QPixmap &image) { images_.append(image); }
    // A null pixmap or icon for an index outside the list.
    QPixmap image(int index) const;
    QIcon icon(int index) const;

private:
    QSize size_;
    QList<QPixmap> images_;
};

// The contact symbols, 32 x 32; picture 0 is the padlock that also marks a
// stored chat password.
ImageList contactsymbols();
// Menu and button pictures: the entry menu (25 x 25), the composer buttons
// (23 x 23), the contact menu and archive switch (25 x 25) and the login
// symbols (19 x 19: 0 logged out, 1 logged in).
ImageList entrymenuimages();
ImageList composerimages();
ImageList contactmenuimages();
ImageList loginimages();
// A toolbar glyph: a letter on a coloured rounded square.
QIcon glyph(const QString &letter, const QColor &colour, int size = 25);
