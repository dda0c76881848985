#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL server of the test's own: a new cluster in a temporary folder
// (initdb), listening on a Unix socket in that folder, and on a free port of
// 127.0.0.1 when asked, with one database. Run as the unprivileged user "nobody" when the test runs
// as root, as PostgreSQL refuses root. Its user `kUser` has the password `kPassword`, which the
// socket asks for.
class PgServer {
public:
    static constexpr const char *kUser = "krt";
    static constexpr const char *kPassword = "bath-25.00";
    static constexpr const char *kDatabase = "krt660";

    enum class Listen { SocketOnly, SocketAndLoopback };

    explicit PgServer(Listen listen = Listen::SocketOnly);
    ~PgServer();

    // Empty when the server is up; otherwise why not.
    QString error() const { return m_error; }
    // True when PostgreSQL is not installed at all (the test is skipped).
    bool absent() const { return m_absent; }
    QString socketFolder() const { return m_dir.path(); }
    // postgresql://krt[:password]@localhost/krt660?host=<socket folder>
    QString url(bool withPassword) const;
    // The loopback port; -1 on the socket only.
    int port() const { return m_port; }
    // Stops the server (as a crash would) and starts it again on the same
    // data; true once done.
    bool stop();
    bool start();

private:
    bool run(const QString &program, const QStringList &arguments, int timeoutMs);

    QTemporaryDir m_dir;
    QString m_bin;
    bool m_asNobody = false;
    bool m_started = false;
    bool m_absent = false;
    int m_port = -1;
    QString m_error;
    QString m_serverOptions;
};
