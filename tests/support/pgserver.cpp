#include "pgserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kStartMs = 60000;

// The newest PostgreSQL's programs: /usr/lib/postgresql/<version>/bin.
QString ServerPrograms()
{
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    std::sort(found.begin(), found.end(),
              [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        const QString bin = versions.filePath(*it + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return {};
}

// A port of 127.0.0.1 that nothing listens on now; -1 when none is found.
int FreeLoopbackPort()
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(probe);
    return port;
}

} // namespace

PgServer::PgServer(Listen listen)
{
    m_bin = ServerPrograms();
    if (m_bin.isEmpty()) {
        m_absent = true;
        m_error = QStringLiteral("PostgreSQL is not installed (Debian package postgresql)");
        return;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    m_asNobody = geteuid() == 0;
    const QString data = m_dir.filePath(QStringLiteral("data"));
    const QString passwordFile = m_dir.filePath(QStringLiteral("password"));
    QFile password(passwordFile);
    if (!password.open(QIODevice::WriteOnly) || password.write(kPassword) < 0) {
        m_error = QStringLiteral("cannot write the password file");
        return;
    }
    password.close();
    if (m_asNobody && !run(QStringLiteral("chown"),
                           {QStringLiteral("-R"), QStringLiteral("nobody"), m_dir.path()}, 10000))
        return;
    if (!run(m_bin + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), QString::fromLatin1(kUser),
              QStringLiteral("--pwfile"), passwordFile, QStringLiteral("--auth"),
              QStringLiteral("scram-sha-256"), QStringLiteral("--no-sync")},
             kStartMs))
        return;
    // The socket in the test's folder; a port, when asked, that the system
    // has just found free.
    QString serverOptions =
        QStringLiteral("-c listen_addresses='' -k %1 -c fsync=off").arg(m_dir.path());
    if (listen == Listen::SocketAndLoopback) {
        m_port = FreeLoopbackPort();
        if (m_port < 0) {
            m_error = QStringLiteral("no free port on 127.0.0.1");
            return;
        }
        serverOptions = QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off")
                            .arg(m_port)
                            .arg(m_dir.path());
    }
    m_serverOptions = serverOptions;
    if (!start())
        return;
    run(m_bin + QStringLiteral("/createdb"),
        {QStringLiteral("-h"), m_dir.path(), QStringLiteral("-p"),
         QString::number(m_port > 0 ? m_port : 5432), QStringLiteral("-U"),
         QString::fromLatin1(kUser), QString::fromLatin1(kDatabase)},
        kStartMs);
}

PgServer::~PgServer()
{
    stop();
}

bool PgServer::start()
{
    if (m_started)
        return true;
    m_started = run(m_bin + QStringLiteral("/pg_ctl"),
                    {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")),
                     QStringLiteral("-o"), m_serverOptions, QStringLiteral("-l"),
                     m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                     QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
                    kStartMs);
    return m_started;
}

bool PgServer::stop()
{
    if (!m_started)
        return true;
    m_started =
        !run(m_bin + QStringLiteral("/pg_ctl"),
             {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
              QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
             kStartMs);
    return !m_started;
}

QString PgServer::url(bool withPassword) const
{
    return QStringLiteral("postgresql://%1%2@localhost%3/%4?host=%5")
        .arg(QString::fromLatin1(kUser),
             withPassword ? QLatin1Char(':') + QString::fromLatin1(kPassword) : QString(),
             m_port > 0 ? QLatin1Char(':') + QString::number(m_port) : QString(),
             QString::fromLatin1(kDatabase), m_dir.path());
}

bool PgServer::run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(kPassword));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const bool asNobody = m_asNobody && program.startsWith(m_bin);
    if (asNobody)
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                  QStringLiteral("--"), program} +
                          arguments);
    else
        process.start(program, arguments);
    if (process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit &&
        process.exitCode() == 0)
        return true;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (m_error.isEmpty())
        m_error = QStringLiteral("%1 failed: %2")
                      .arg(program, QString::fromLocal8Bit(process.readAll()).trimmed());
    return false;
}
