#pragma once

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QWidget>
#include <functional>

// Colours are kept as 0xBBGGRR; a value with the top bit set names a system
// colour by its index (0x80000000 + index), as the entries' colours are given.
constexpr quint32 clMenuBar = 0x8000001E;                 // normal entry colour
constexpr quint32 clInfoBk = 0x80000018;                  // text of a received entry
constexpr quint32 clGradientInactiveCaption = 0x8000001C; // text of a sent entry
constexpr quint32 clBtnShadow = 0x80000010;               // background of the conversation view
constexpr quint32 clYellow = 0x00FFFF;                    // the current search hit
// The colour to paint for a stored colour value.
QColor lclcolor(quint32 color);

// A panel painted as a rounded rectangle of its colour, cut to that shape.
class TRoundPanel : public QWidget {
    Q_OBJECT
public:
    explicit TRoundPanel(QWidget *owner = nullptr);

    quint32 Color() const { return color_; }
    void setColor(quint32 color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    quint32 color_ = clMenuBar;
};

// A memo whose outline is cut to a rounded rectangle; its colour is the text area's.
class TRoundMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TRoundMemo(QWidget *owner = nullptr);

    quint32 Color() const { return color_; }
    void setColor(quint32 color);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    quint32 color_ = clMenuBar;
};

// The rounded region of a control of that size (20 x 20 corner ellipse).
void setregion(QWidget *control);

// A scroll box that reports every change of its vertical position that did
// not come from setposition: the thumb, the wheel, the keyboard and the
// scroll bar's own clamping all land in OnVScroll.
class TMScrollBox : public QScrollArea {
    Q_OBJECT
public:
    using TScrollExEvent = std::function<void(QObject *sender, qint32 &scrollpos)>;

    explicit TMScrollBox(QWidget *owner = nullptr);

    TScrollExEvent OnVScroll;
    std::function<void(QObject *sender)> OnResize;

    qint32 position() const;
    // Moves the view without reporting it.
    void setposition(qint32 pos);
    // Sizes the content to hold every child (and the view's width), without
    // reporting the clamping of the position this may cause.
    void fitcontent();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void DoVScroll(qint32 &scrollpos);

    int quiet_ = 0; // open setposition/fitcontent calls
    // The scroll range and content height last seen: a range that grows with
    // the same content means the view got shorter.
    int lastmaximum_ = 0;
    int lastcontentheight_ = 0;
};
