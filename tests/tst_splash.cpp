#include "app/frmsplash.h"
#include "app/startup.h"

#include <QLabel>
#include <QPointer>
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

private:
    QPointer<frmSplash> MakeSplash();
    int m_mainShown = 0;
};

void tst_Splash::init()
{
    m_mainShown = 0;
    Module1::StartupPending = true;
}

QPointer<frmSplash> tst_Splash::MakeSplash()
{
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
    delete splash;
}

void tst_Splash::showsMainAt15ClosesAt20()
{
    QPointer<frmSplash> splash = MakeSplash();
    for (int tick = 1; tick < 15; ++tick)
        splash->Timer1_Timer();
    QCOMPARE(m_mainShown, 0);
    QVERIFY(Module1::StartupPending);
    splash->Timer1_Timer();
    QCOMPARE(m_mainShown, 1);
    QVERIFY(!Module1::StartupPending);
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
    QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(100, 100));
    QCOMPARE(m_mainShown, 1);
    QVERIFY(!Module1::StartupPending);
    QTRY_VERIFY(splash.isNull());
}

void tst_Splash::lateClickClosesAtOnce()
{
    QPointer<frmSplash> splash = MakeSplash();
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
    if (splash->isActiveWindow())
        QVERIFY(!splash->Timer1()->isActive());
    delete splash;
}

QTEST_MAIN(tst_Splash)
#include "tst_splash.moc"
