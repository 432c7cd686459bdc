#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>

class QAbstractFileIconProvider;
class QApplication;
class QWidget;

// A list of pictures of one size, addressed by index. Each picture carries a
// copy at twice the size for screens with a scale factor of 2.
class ImageList {
public:
    explicit ImageList(QSize size = {}) : size_(size) {}
    QSize size() const { return size_; }
    int Count() const { return int(images_.size()); }
    void add(const QIcon &image) { images_.append(image); }
    // A null pixmap or icon for an index outside the list.
    QPixmap image(int index) const;
    QIcon icon(int index) const;

private:
    QSize size_;
    QList<QIcon> images_;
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
// A picture of the program's resources by its icon name, rendered at size x
// size when the program was built.
QIcon picture(const QString &name, int size);
// Lets a tool button or menu show pictures at their own size: a button gives
// its icon the whole face, a menu's icon column is as wide as the menu lists'
// pictures (25 pixels). Scaling by a pixel or two blurs a picture's lines.
void showpicturesatsize(QWidget *widget);
// Message boxes and the file dialog show the program's pictures in place of
// Qt's built-in ones, whatever the desktop's icon theme: a style set on the
// application, which owns it.
void showprogrampictures(QApplication *app);
// The pictures of folders, files and drives for a file dialog, taken from the
// application's style only, never from the desktop's icon theme. It lives as
// long as the program, since a dialog's model may still ask it while the
// dialog is being destroyed.
QAbstractFileIconProvider *fileiconprovider();
