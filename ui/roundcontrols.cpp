/*
 * Draws the rounded panels and memos of the conversation view and provides a scroll box that
 * reports scrolling. lclcolor turns stored colours into paint colours, and setregion cuts each
 * control to a rounded shape after every resize. The scroll box silences its own position changes
 * through a counter.
 */
#include "roundcontrols.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>

QColor lclcolor(quint32 color)
{
    // Top bit set: the low byte picks a system colour, and any index not listed falls back to the
    // button colour.
    if (color & 0x80000000u) {
        const QPalette pal = QApplication::palette();
        switch (color & 0xFF) {
        case 16: // COLOR_BTNSHADOW
            return pal.color(QPalette::Dark);
        case 24: // COLOR_INFOBK
            return pal.color(QPalette::ToolTipBase);
        case 28: // COLOR_GRADIENTINACTIVECAPTION
            return QColor(0xD7, 0xE4, 0xF2);
        case 30: // COLOR_MENUBAR
            return pal.color(QPalette::Window);
        default:
            return pal.color(QPalette::Button);
        }
    }
    // Otherwise the low byte is red, the next green and the next blue: 0x00FFFF gives red 255,
    // green 255, blue 0.
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

void setregion(QWidget *control)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, control->width(), control->height()), 10, 10);
    // The path is flattened to a polygon because a mask is a pixel region; pixels outside it are
    // not shown.
    control->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

TRoundPanel::TRoundPanel(QWidget *owner) : QWidget(owner)
{
    // Its own roles, not the dark ones of the view it stands in: the labels
    // on it are drawn in the window's text colour.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
}

void TRoundPanel::setColor(quint32 color)
{
    if (color_ == color)
        return;
    color_ = color;
    update();
}

void TRoundPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = lclcolor(color_);
    p.setBrush(c);
    p.setPen(QPen(c, 2));
    // Inset by one pixel with a 2-pixel pen, so the stroke stays inside the widget.
    p.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 10, 10);
}

void TRoundPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    setregion(this);
}

TRoundMemo::TRoundMemo(QWidget *owner) : QPlainTextEdit(owner)
{
    setColor(clMenuBar);
}

void TRoundMemo::setColor(quint32 color)
{
    color_ = color;
    QPalette pal = palette();
    pal.setColor(QPalette::Base, lclcolor(color));
    setPalette(pal);
}

void TRoundMemo::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    setregion(this);
}

TMScrollBox::TMScrollBox(QWidget *owner) : QScrollArea(owner)
{
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (quiet_)
            return;
        qint32 pos = value;
        DoVScroll(pos);
    });
    // A view that stood at the end of its content stays there when it gets
    // shorter (the window shrinks, a horizontal scroll bar appears), rather
    // than keeping its top and cutting off the newest entry.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        const int contentheight = widget() ? widget()->height() : 0;
        // Example: the maximum grows from 400 to 450 while the content stays 1000 high, so the
        // viewport shrank by 50; a value of 400 or more stood at the end and moves to 450.
        const bool shorter = maximum > lastmaximum_ && contentheight == lastcontentheight_;
        const bool atend = verticalScrollBar()->value() >= lastmaximum_;
        lastmaximum_ = maximum;
        lastcontentheight_ = contentheight;
        if (shorter && atend)
            setposition(maximum);
    });
}

qint32 TMScrollBox::position() const
{
    return verticalScrollBar()->value();
}

void TMScrollBox::setposition(qint32 pos)
{
    // A counter rather than a flag, so nested quiet calls stay quiet until the outermost one ends.
    ++quiet_;
    verticalScrollBar()->setValue(pos);
    --quiet_;
}

void TMScrollBox::fitcontent()
{
    QWidget *content = widget();
    if (!content)
        return;
    int right = 0;
    int bottom = 0;
    for (QObject *o : content->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (w && !w->isHidden()) {
            right = qMax(right, w->x() + w->width());
            bottom = qMax(bottom, w->y() + w->height());
        }
    }
    ++quiet_;
    content->resize(right, bottom);
    --quiet_;
}

void TMScrollBox::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    if (OnResize)
        OnResize(this);
}

void TMScrollBox::DoVScroll(qint32 &scrollpos)
{
    if (OnVScroll)
        OnVScroll(this, scrollpos);
}
