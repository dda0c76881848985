#include "frmsplash.h"

#include "ui/artwork.h"
#include "ui/look.h"
#include "shell/modopenfile.h"
#include "startup.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPalette>
#include <chrono>

namespace {
constexpr std::chrono::milliseconds kSplashTick{100};
}

frmSplash::frmSplash(std::function<void()> showMain, QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
    , m_showMain(std::move(showMain))
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("frmSplash"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(Twips(12015), Twips(10680));
    QPalette palette = this->palette();
    // The picture is made for size(), so the fixed size has to be set before this line.
    palette.setBrush(QPalette::Window, SplashPicture(size()));
    setPalette(palette);
    setAutoFillBackground(true);

    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(kSplashTick);
    connect(m_timer, &QTimer::timeout, this, &frmSplash::Timer1_Timer);

    BuildCopyrightStrip();
    // m_label1 only exists once BuildCopyrightStrip has run, so the text is set after that call.
    m_label1->setText(QStringLiteral("KRT660 温度变送模块调试软件 Varnex") + QLatin1Char(' ') +
                      QLatin1String(Module1::kVersion));
}

void frmSplash::BuildCopyrightStrip()
{
    m_frame1 = new QGroupBox(QStringLiteral("版权信息"), this);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    m_frame1->setGeometry(TwipsRect(0, 9630, 12030, 1005));
    m_frame1->setFont(SongFont(9));
    m_frame1->setAutoFillBackground(true);
    // With tracking on, MouseMove reaches the filter without a button held, so hovering alone
    // recolours the label.
    m_frame1->setMouseTracking(true);
    // This routes the frame's events through eventFilter; moving over the frame resets the label
    // to black.
    m_frame1->installEventFilter(this);

    m_label1 = new QLabel(m_frame1);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setGeometry(TwipsRect(135, 270, 7260, 285));
    m_label1->setFont(SongFont(9));

    m_labURL = new QLabel(QString::fromLatin1(Module1::kMakerAddress), m_frame1);
    m_labURL->setObjectName(QStringLiteral("labURL"));
    m_labURL->setFont(SongFont(9));
    m_labURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_labURL->setCursor(Qt::PointingHandCursor);
    m_labURL->setMouseTracking(true);
    m_labURL->adjustSize();
    m_labURL->move(Twips(5190), Twips(540));
    m_labURL->installEventFilter(this);
}

void frmSplash::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Not every window manager activates a splash window; start on show too.
    if (Module1::StartupPending)
        m_timer->start();
}

void frmSplash::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        if (Module1::StartupPending)
            m_timer->start();
        else
            m_timer->stop();
    }
}

void frmSplash::Timer1_Timer()
{
    ++m_splashTicks;
    // With 100 ms ticks, the main window appears after about 1.5 s (tick 15) and the splash closes
    // at about 2.0 s (tick 20).
    if (m_splashTicks == kShowMainTick) {
        ShowMainNow();
    } else if (m_splashTicks == kCloseTick) {
        m_timer->stop();
        // The count is reset so that a restarted timer counts from zero again.
        m_splashTicks = 0;
        close();
    }
}

void frmSplash::ShowMainNow()
{
    // Cleared before the callback runs, so a later activation or click neither restarts the timer
    // nor shows a second main window.
    Module1::StartupPending = false;
    if (m_showMain)
        m_showMain();
}

void frmSplash::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    m_timer->stop();
    // A click before the main window is up skips the wait instead of ending
    // the program.
    if (Module1::StartupPending)
        ShowMainNow();
    close();
}

bool frmSplash::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_labURL && event->type() == QEvent::MouseMove) {
        m_labURL->setStyleSheet(QStringLiteral("color: rgb(0, 0, 255);"));
    } else if (watched == m_labURL && event->type() == QEvent::MouseButtonPress) {
        ModOpenFile::OpenWithShell(m_labURL->text(), QString(), ModOpenFile::ShowNoActivate);
        // The press is consumed here, so it is not delivered to the label and does not travel on
        // to the window's press handler, which would close the splash.
        return true;
    } else if (watched == m_frame1 && event->type() == QEvent::MouseMove) {
        m_labURL->setStyleSheet(QStringLiteral("color: rgb(0, 0, 0);"));
    }
    return QWidget::eventFilter(watched, event);
}
