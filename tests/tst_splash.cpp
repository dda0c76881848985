/*
 * Tests the splash's start-up sequence by calling its Timer1_Timer handler directly, one tick at a
 * time, instead of waiting on the 100 ms timer. init sets Module1::StartupPending again, and
 * MakeSplash builds a splash whose callback counts how often the main window would be shown. The
 * cases pin the main window to tick 15 and the close to tick 20, and cover clicks before and after
 * tick 15 and activation stopping the timer. The last case runs the real Module1::Main with a
 * default ScriptedSerial that has no ports, and checks that the splash does not stay above the
 * warning box.
 */
#include "app/frmmain.h"
#include "app/frmsplash.h"
#include "app/startup.h"
#include "scriptedserial.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

// The start-up sequence driven tick by tick.
class tst_Splash : public QObject {
    Q_OBJECT

private slots:
    void init();
    void label();
    void showsMainAt15ClosesAt20();
    void earlyClickShowsMainFirst();
    void lateClickClosesAtOnce();
    void activationAfterStartupStopsTimer();
    void noPortsBoxNotHiddenBySplash();

private:
    QPointer<frmSplash> MakeSplash();
    // Incremented by each splash's callback and reset in init, so every test starts from zero.
    int m_mainShown = 0;
};

void tst_Splash::init()
{
    m_mainShown = 0;
    // The splash clears this flag when it shows the main window, so each test must start with it
    // set.
    Module1::StartupPending = true;
}

QPointer<frmSplash> tst_Splash::MakeSplash()
{
    // The splash has no parent; the returned QPointer lets tests see it go null when the splash
    // deletes itself on close.
    auto *splash = new frmSplash([this] { ++m_mainShown; });
    splash->show();
    return splash;
}

void tst_Splash::label()
{
    QPointer<frmSplash> splash = MakeSplash();
    QCOMPARE(splash->findChild<QLabel *>(QStringLiteral("Label1"))->text(),
             QStringLiteral("KRT660 温度变送模块调试软件 Varnex V1.0"));
    QCOMPARE(splash->labURL()->text(), QStringLiteral("www.varnex.example"));
    QCOMPARE(splash->size(), QSize(801, 712));
    QVERIFY(splash->Timer1()->isActive());
    QCOMPARE(splash->Timer1()->interval(), 100);
    // Deleted by hand, because this test never runs the twenty ticks that close the splash.
    delete splash;
}

void tst_Splash::showsMainAt15ClosesAt20()
{
    QPointer<frmSplash> splash = MakeSplash();
    // Ticks 1 to 14 show nothing yet.
    for (int tick = 1; tick < 15; ++tick)
        splash->Timer1_Timer();
    QCOMPARE(m_mainShown, 0);
    QVERIFY(Module1::StartupPending);
    splash->Timer1_Timer();
    QCOMPARE(m_mainShown, 1);
    QVERIFY(!Module1::StartupPending);
    // Ticks 16 to 19 keep the splash up; tick 20 hides it.
    for (int tick = 16; tick < 20; ++tick)
        splash->Timer1_Timer();
    QVERIFY(splash->isVisible());
    splash->Timer1_Timer();
    QVERIFY(!splash->isVisible());
    QTRY_VERIFY(splash.isNull()); // deleted on close
    QCOMPARE(m_mainShown, 1);
}

void tst_Splash::earlyClickShowsMainFirst()
{
    QPointer<frmSplash> splash = MakeSplash();
    splash->Timer1_Timer();
    // A click after one tick shows the main window at once instead of waiting for tick 15, then
    // closes the splash.
    QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(100, 100));
    QCOMPARE(m_mainShown, 1);
    QVERIFY(!Module1::StartupPending);
    QTRY_VERIFY(splash.isNull());
}

void tst_Splash::lateClickClosesAtOnce()
{
    QPointer<frmSplash> splash = MakeSplash();
    // After sixteen ticks the main window is already shown, so the click only closes the splash
    // and the count stays at 1.
    for (int tick = 1; tick <= 16; ++tick)
        splash->Timer1_Timer();
    QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(100, 100));
    QCOMPARE(m_mainShown, 1);
    QTRY_VERIFY(splash.isNull());
}

void tst_Splash::activationAfterStartupStopsTimer()
{
    QPointer<frmSplash> splash = MakeSplash();
    for (int tick = 1; tick <= 15; ++tick)
        splash->Timer1_Timer();
    QEvent activation(QEvent::ActivationChange);
    splash->activateWindow();
    QApplication::sendEvent(splash, &activation);
    // Activation may be refused by the window system, so the timer is checked only when the splash
    // really became active.
    if (splash->isActiveWindow())
        QVERIFY(!splash->Timer1()->isActive());
    delete splash;
}

namespace {

// Returns the first top-level widget of type T, optionally also matching objectName, or nullptr
// when there is none.
template <typename T>
T *TopLevel(const QString &objectName = QString())
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *found = qobject_cast<T *>(widget);
        if (found && (objectName.isEmpty() || found->objectName() == objectName))
            return found;
    }
    return nullptr;
}

} // namespace

void tst_Splash::noPortsBoxNotHiddenBySplash()
{
    // The real start-up on a PC without serial ports: the main window's load
    // shows its box from inside the splash's tick, while the splash is still
    // up. The splash must not be kept above the box.
    QTemporaryDir config;
    // Points Qt's settings at an empty temporary directory, so the real start-up finds no saved
    // configuration.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    ScriptedSerial noPorts;
    ConsoleEnvironment environment;
    environment.routines = &noPorts;
    Module1::Main(environment);
    QPointer<frmSplash> splash = TopLevel<frmSplash>();
    QVERIFY(splash);
    QVERIFY(!splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(splash->windowFlags().testFlag(Qt::FramelessWindowHint));

    // The box runs its own event loop; look at it from a timer inside it.
    QString boxText;
    QString boxCaption;
    bool splashUpWithBox = false;
    bool splashOnTopWithBox = true;
    QTimer lookForBox;
    // Polls every 20 ms for a visible modal box. Once one appears it stops, records the box's text
    // and caption and the splash's state at that moment, then accepts the box so start-up can go
    // on.
    connect(&lookForBox, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        lookForBox.stop();
        boxText = box->text();
        boxCaption = box->windowTitle();
        splashUpWithBox = splash && splash->isVisible();
        splashOnTopWithBox = splash && splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        box->accept();
    });
    lookForBox.start(20);
    // Waits up to 10 s for the box to be seen.
    QVERIFY(QTest::qWaitFor([&] { return !boxText.isEmpty(); }, 10000));
    QCOMPARE(boxText, QStringLiteral("未发现串口!"));
    QCOMPARE(boxCaption, QStringLiteral("警告"));
    QVERIFY(splashUpWithBox);
    QVERIFY(!splashOnTopWithBox);

    // After the box the start-up goes on: the splash closes, the window stays.
    QTRY_VERIFY_WITH_TIMEOUT(splash.isNull(), 3000);
    QPointer<frmMain> window = TopLevel<frmMain>();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    // Closing the main window must delete it, which the QPointer shows as null.
    window->close();
    QTRY_VERIFY(window.isNull());
}

QTEST_MAIN(tst_Splash)
#include "tst_splash.moc"
