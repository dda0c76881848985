/*
 * Runs Windows programs through wine64 in a private prefix given at construction. environment()
 * builds every child's variables from the prefix path and the optional display, so create, run and
 * the destructor all reach the same wineserver. create must come first: it runs wineboot, which
 * makes the dosdevices folder where mapComPort places its COM links. run waits, kills on timeout
 * and returns exit code and text, and windowsPath turns host paths into Z: paths for the programs.
 */
#include "wineprefix.h"

#include <QDir>
#include <QFile>
#include <QProcess>

WinePrefix::WinePrefix(QString path)
    : m_path(std::move(path))
{
}

WinePrefix::~WinePrefix()
{
    // A prefix that was never created has no server to end.
    if (!QFile::exists(m_path))
        return;
    QProcess server;
    server.setProcessEnvironment(environment());
    // With the same WINEPREFIX, -k ends the server of this prefix only.
    server.start(QStringLiteral(KRT_WINESERVER), {QStringLiteral("-k")});
    server.waitForFinished(10000);
}

QProcessEnvironment WinePrefix::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), m_path);
    // Wine's debug channels are silenced so stderr holds only the program's own text.
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No Mono or Gecko download prompts, and no entries in the host's
    // desktop menu for shortcuts a program makes in the prefix.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"),
                       QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d"));
    // Removing WAYLAND_DISPLAY keeps Wine off the host's Wayland session as well.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (m_display.isEmpty())
        environment.remove(QStringLiteral("DISPLAY"));
    else
        environment.insert(QStringLiteral("DISPLAY"), m_display);
    return environment;
}

bool WinePrefix::create(QString &error)
{
    // A first boot of a fresh prefix can take minutes, hence three.
    const Run boot = run({QStringLiteral("wineboot"), QStringLiteral("-i")}, 180000);
    if (boot.finished && boot.exitCode == 0 &&
        QFile::exists(m_path + QStringLiteral("/dosdevices")))
        return true;
    // Keeps only the last 2000 characters of Wine's stderr.
    error = QStringLiteral("wineboot could not set up %1: %2").arg(m_path, boot.err.right(2000));
    return false;
}

WinePrefix::Run WinePrefix::run(const QStringList &arguments, int waitMs) const
{
    QProcess wine;
    wine.setProcessEnvironment(environment());
    wine.start(QStringLiteral(KRT_WINE64), arguments);
    Run result;
    result.finished = wine.waitForFinished(waitMs);
    if (!result.finished) {
        // After a kill, a short wait lets the process be reaped so its output can still be read.
        wine.kill();
        wine.waitForFinished(5000);
    }
    // A crashed or killed program reports -1 rather than a meaningless exit code.
    result.exitCode = wine.exitStatus() == QProcess::NormalExit ? wine.exitCode() : -1;
    // Carriage returns of Windows line ends are dropped, so expected text uses plain \n.
    result.out = QString::fromUtf8(wine.readAllStandardOutput()).remove(QLatin1Char('\r'));
    result.err = QString::fromUtf8(wine.readAllStandardError()).remove(QLatin1Char('\r'));
    return result;
}

bool WinePrefix::mapComPort(int number, const QString &target) const
{
    const QString link = m_path + QStringLiteral("/dosdevices/com%1").arg(number);
    // QFile::link fails if the link already exists, so an old mapping is removed first.
    QFile::remove(link);
    return QFile::link(target, link);
}

QString WinePrefix::windowsPath(const QString &hostPath)
{
    // On Linux toNativeSeparators leaves "/" as is; the replace does the work, e.g.
    // /tmp/x/steps.txt becomes Z:\tmp\x\steps.txt.
    return QStringLiteral("Z:") +
           QDir::toNativeSeparators(hostPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
}
