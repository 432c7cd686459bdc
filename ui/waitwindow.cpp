/*
 * Builds and shows the wait window: two bold, wrapped labels and, only while a recording runs, a
 * vertical progress bar that fills from the top. showwait closes any earlier instance and creates
 * a new one over the main window. It gives the event loop a turn before and after, so the old
 * window is gone and the new one painted before it returns. The global Wait1 tracks the instance;
 * as a QPointer it reads as null once the window deletes itself after closing.
 */
#include "waitwindow.h"

#include "state.h"
#include "windowinstances.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {
const QColor skyblue(0xA6, 0xCA, 0xF0);
const QColor green(0x25, 0xB0, 0x06);

QLabel *waitlabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(17);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}
} // namespace

TWait1::TWait1(QWidget *owner)
    : QWidget(owner,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    // Closing deletes the window (deferred), which is what makes Wait1 read as null.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(366, 226);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, skyblue);
    setPalette(pal);
    setAutoFillBackground(true);

    Label1 = waitlabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // The fixed height keeps the lower row in the same place however long the first line is.
    Label1->setFixedHeight(64);
    Label2 = waitlabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setOrientation(Qt::Vertical);
    ProgressBar1->setInvertedAppearance(true);
    ProgressBar1->setFixedSize(28, 130);
    ProgressBar1->setTextVisible(false);

    auto *lower = new QHBoxLayout;
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(14);
    lower->addWidget(Label2, 1);
    lower->addWidget(ProgressBar1, 0, Qt::AlignTop);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 10, 8);
    layout->setSpacing(16);
    layout->addWidget(Label1);
    layout->addLayout(lower, 1);

    // FormCreate reads the global recording flag only here, so a recording started after the
    // window exists does not bring up the bar.
    FormCreate();
}

void TWait1::FormCreate()
{
    setWindowTitle(langtext.value(77));
    if (recording) {
        QPalette pal = ProgressBar1->palette();
        pal.setColor(QPalette::Highlight, green);
        pal.setColor(QPalette::Base, skyblue);
        ProgressBar1->setPalette(pal);
        ProgressBar1->setRange(0, 100);
        ProgressBar1->setValue(0);
        ProgressBar1->setVisible(true);
    } else {
        ProgressBar1->setVisible(false);
    }
}

void TWait1::showEvent(QShowEvent *event)
{
    // Centred on the main window.
    if (QWidget *owner = parentWidget())
        move(owner->geometry().center() - rect().center());
    QWidget::showEvent(event);
}

void showwait(const QString &line1, const QString &line2)
{
    if (Wait1)
        Wait1->close();
    // Gives the event loop a turn so the close is handled before the new window is made.
    QCoreApplication::processEvents();
    Wait1 = new TWait1(mainwindow<QWidget>());
    Wait1->Label1->setText(line1);
    Wait1->Label2->setText(line2);
    Wait1->show();
    // A second turn, so the new window is painted before the caller blocks the thread with its
    // long operation.
    QCoreApplication::processEvents();
}
