#pragma once

#include <QColor>
#include <QDialog>
#include <QFrame>

class QCheckBox;
class QColorDialog;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

// The panel that shows the colour of new messages; a click opens the colour dialog.
class TColorPanel : public QFrame {
    Q_OBJECT
public:
    explicit TColorPanel(QWidget *parent = nullptr);
    void setcolor(quint32 bgr);
    quint32 color() const { return color_; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    quint32 color_ = 0;
};

// The settings dialog: the four switches and the microphone take effect on OK,
// the colour of new messages as soon as it is chosen.
class TSettings2 : public QDialog {
    Q_OBJECT
public:
    explicit TSettings2(QWidget *owner = nullptr);

    QCheckBox *CheckBox2; // SaveownPWD
    QCheckBox *CheckBox1; // PWDatEntry
    QCheckBox *CheckBox4; // PlaySND
    QCheckBox *CheckBox3; // playVoicemsginchat
    QLabel *Label1;
    QComboBox *ComboBox1; // microphone
    QLabel *Label2;
    TColorPanel *Panel1; // NewColor
    QPushButton *Button1;
    QPushButton *Button2;

    void Button1Click();
    void Button2Click();
    void Panel1Click();

private:
    void createlayout();
    void FormCreate();
};

// The colour as 0xBBGGRR.
quint32 colorbgr(const QColor &color);
// The list position to preselect: the stored microphone's when it is listed,
// else the first; -1 for an empty list.
int microphoneindex(const QByteArrayList &devices, const QByteArray &name);
// Gives every message entry of the conversation view whose colour is
// oldcolor the colour newcolor: the entries shown as new.
void recolorentries(QWidget *conversation, quint32 oldcolor, quint32 newcolor);
