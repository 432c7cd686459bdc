/*
 * Builds the settings dialog and moves values between it and the shared program state. The
 * constructor lays out the widgets, then FormCreate fills them from the globals and language texts
 * and lists the microphones. OK copies the check boxes and the chosen microphone back. The colour
 * panel instead writes NewColor and recolours the main window's entries as soon as a colour is
 * picked, so Cancel does not undo a colour change. colorbgr, microphoneindex and recolorentries
 * are helpers for these steps.
 */
#include "settingsdialog.h"

#include "keptfailures.h"
#include "microphones.h"
#include "modal.h"
#include "roundcontrols.h"
#include "state.h"
#include "windowinstances.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <exception>

// Red goes into the low byte: red 0x12, green 0x34 and blue 0x56 give 0x563412. Alpha is dropped.
quint32 colorbgr(const QColor &color)
{
    return quint32(color.red()) | quint32(color.green()) << 8 | quint32(color.blue()) << 16;
}

int microphoneindex(const QByteArrayList &devices, const QByteArray &name)
{
    // An empty list gives -1, which leaves the combo box with no current item.
    if (devices.isEmpty())
        return -1;
    // matchmicrophone works on a copy, so the caller's name stays as it was. number starts at 0
    // and holds whatever index matchmicrophone sets.
    QByteArray chosen = name;
    qint32 number = 0;
    matchmicrophone(devices, chosen, number);
    return number;
}

void recolorentries(QWidget *conversation, quint32 oldcolor, quint32 newcolor)
{
    // The view may be a scroll area, and then its entries sit on the area's content widget, which
    // can be null.
    if (auto *area = qobject_cast<QScrollArea *>(conversation))
        conversation = area->widget();
    if (!conversation)
        return;
    // Only direct children are searched, and only entries still in oldcolor change, so entries
    // shown in any other colour keep it.
    for (TRoundPanel *entry : conversation->findChildren<TRoundPanel *>(Qt::FindDirectChildrenOnly))
        if (entry->Color() == oldcolor)
            entry->setColor(newcolor);
}

TColorPanel::TColorPanel(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setCursor(Qt::PointingHandCursor);
    // Without background filling, the palette's Window colour set by setcolor would not be
    // painted.
    setAutoFillBackground(true);
}

void TColorPanel::setcolor(quint32 bgr)
{
    // color_ keeps the raw BGR value for color(), and the palette shows it as a QColor.
    color_ = bgr;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, lclcolor(bgr));
    setPalette(pal);
}

void TColorPanel::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left-button release inside the panel counts as a click, so pressing and dragging off
    // cancels it. The base handler still runs in every case.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QFrame::mouseReleaseEvent(event);
}

TSettings2::TSettings2(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    // The dialog deletes itself when closed. The layout must come first because FormCreate fills
    // the widgets it creates.
    setAttribute(Qt::WA_DeleteOnClose);
    createlayout();
    FormCreate();
}

void TSettings2::createlayout()
{
    setFixedSize(548, 310);

    CheckBox2 = new QCheckBox(this);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    CheckBox1 = new QCheckBox(this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox4 = new QCheckBox(this);
    CheckBox4->setObjectName(QStringLiteral("CheckBox4"));
    CheckBox3 = new QCheckBox(this);
    CheckBox3->setObjectName(QStringLiteral("CheckBox3"));
    Label1 = new QLabel(this);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(false);
    ComboBox1->setFixedWidth(256);
    Label2 = new QLabel(this);
    Label2->setWordWrap(true);
    Panel1 = new TColorPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedSize(256, 26);
    Button1 = new QPushButton(this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAutoDefault(false);
    for (QPushButton *b : {Button1, Button2})
        b->setFixedSize(75, 25);

    auto *checks = new QVBoxLayout;
    // The 72-pixel left margin matches the grid's, so the check boxes and the microphone row line
    // up.
    checks->setContentsMargins(72, 0, 0, 0);
    checks->setSpacing(8);
    for (QCheckBox *box : {CheckBox2, CheckBox1, CheckBox4, CheckBox3})
        checks->addWidget(box);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(72, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    // Column 0 holds Label1. The stretch on column 2 keeps the combo box and colour panel at their
    // fixed widths on the left.
    grid->setColumnMinimumWidth(0, 64);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(ComboBox1, 0, 1, Qt::AlignLeft);
    grid->addWidget(Label2, 1, 1);
    grid->addWidget(Panel1, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(144, 0, 0, 0);
    buttons->addWidget(Button1);
    buttons->addSpacing(106);
    buttons->addWidget(Button2);
    buttons->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 21, 0, 20);
    layout->setSpacing(0);
    layout->addLayout(checks);
    layout->addSpacing(14);
    layout->addLayout(grid);
    layout->addSpacing(22);
    layout->addLayout(buttons);
    layout->addStretch(1);

    // Tab order runs through the first three check boxes, then OK and Cancel, then the microphone
    // box, with CheckBox3 last rather than in its visual place.
    setTabOrder(CheckBox2, CheckBox1);
    setTabOrder(CheckBox1, CheckBox4);
    setTabOrder(CheckBox4, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, ComboBox1);
    setTabOrder(ComboBox1, CheckBox3);

    connect(Button1, &QPushButton::clicked, this, &TSettings2::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TSettings2::Button2Click);
    connect(Panel1, &TColorPanel::clicked, this, &TSettings2::Panel1Click);
}

void TSettings2::FormCreate()
{
    CheckBox2->setChecked(SaveownPWD);
    CheckBox1->setChecked(PWDatEntry);
    CheckBox4->setChecked(PlaySND);
    CheckBox3->setChecked(playVoicemsginchat);

    setWindowTitle(langtext.value(42));
    CheckBox2->setText(langtext.value(43));
    CheckBox1->setText(langtext.value(44));
    CheckBox4->setText(langtext.value(45));
    CheckBox3->setText(langtext.value(125));
    Button1->setText(langtext.value(46));
    Button2->setText(langtext.value(47));
    Label1->setText(langtext.value(113));

    // A failing device list ends the listing quietly: what was listed stays.
    QByteArrayList devices;
    try {
        devices = listmicrophones();
    } catch (const std::exception &e) {
        qCWarning(lckept, "Settings: the microphone list ends early: %s", e.what());
    }
    for (const QByteArray &name : devices)
        ComboBox1->addItem(QString::fromLatin1(name));
    // With an empty list this is -1, so no item is selected.
    ComboBox1->setCurrentIndex(microphoneindex(devices, Microname));

    // Text 119 labels the panel and is also the colour dialog's title.
    Panel1->setcolor(NewColor);
    Label2->setText(langtext.value(119));
}

void TSettings2::Button1Click()
{
    SaveownPWD = CheckBox2->isChecked();
    playVoicemsginchat = CheckBox3->isChecked();
    PWDatEntry = CheckBox1->isChecked();
    PlaySND = CheckBox4->isChecked();
    // With no device listed, the stored microphone is cleared and its number set to -1, instead of
    // keeping a name the list no longer offers.
    if (ComboBox1->count() == 0) {
        Microname.clear();
        Micronummer = -1;
    } else {
        // toLatin1 reverses the fromLatin1 used when filling the list, so the stored name has the
        // device's exact bytes.
        Microname = ComboBox1->currentText().toLatin1();
        Micronummer = ComboBox1->currentIndex();
    }
    accept();
}

void TSettings2::Button2Click()
{
    reject();
}

void TSettings2::Panel1Click()
{
    QColorDialog dialog(lclcolor(NewColor), this);
    dialog.setWindowTitle(langtext.value(119));
    // A cancelled colour dialog changes nothing.
    if (execmodal(&dialog) != QDialog::Accepted)
        return;
    const quint32 chosen = colorbgr(dialog.selectedColor());
    Panel1->setcolor(chosen);
    // NewColor changes here rather than on OK, so Cancel in the settings dialog does not undo it.
    const quint32 old = NewColor;
    NewColor = chosen;
    // Entries are recoloured only when the colour really changed and the main window exists.
    // Entries in the old colour take the new one.
    if (MainWindowSettings *window = mainwindow<MainWindowSettings>(); old != chosen && window)
        window->recolorentries(old, chosen);
}
