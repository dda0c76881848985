#pragma once

#include "core/hostsystem.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

// Where the records are kept: an SQLite file or a PostgreSQL database.
//   /path/file.sqlite, C:\dir\file.sqlite, \\server\share\file.sqlite
//   sqlite:///path/file.sqlite
//   postgresql://user[:password]@host[:port]/db[?host=/socket/dir&sslmode=require...]
// (postgres:// too). Without a password in the URL, libpq takes one from
// PGPASSWORD or ~/.pgpass, which is where it belongs. The query passes
// libpq's connection parameters on (RecordsUrl::PassedOnParameters); any
// other is refused by name.
struct RecordsUrl {
    enum class Kind { Sqlite, Postgresql };
    Kind kind = Kind::Sqlite;
    QString path; // SQLite
    QString user, password, host, database;
    int port = -1;
    // libpq parameters of the query, in their order, values decoded.
    std::vector<std::pair<QString, QString>> parameters;
    QString text; // as given; a path as the system writes it, made absolute

    // The URL, or nothing with the reason in `error` (the URL masked). A
    // text without a scheme is the SQLite file's path by the rules of
    // `system`: on Windows C:\dir\file.sqlite, C:/dir/file.sqlite or
    // \\server\share\file.sqlite, on POSIX systems /dir/file.sqlite; a
    // relative path is taken from `currentFolder`. One letter before a ':'
    // is a drive, never a scheme.
    static std::optional<RecordsUrl> Parse(const QString &text, QString *error, HostSystem system,
                                           const QString &currentFolder);
    // By this system's rules, from the current folder.
    static std::optional<RecordsUrl> Parse(const QString &text, QString *error);
    // The query's parameters that go on to libpq.
    static const QStringList &PassedOnParameters();
    // The URL as it may be shown: its passwords, if any, as "***".
    QString Shown() const;
    // `message` with the passwords (the URL's and sslpassword), as given or
    // percent-encoded, masked wherever they stand.
    QString Masked(QString message) const;
    // The parameters as QSqlDatabase::setConnectOptions takes them for
    // PostgreSQL: key='value' (quote and backslash escaped), ';' between.
    QString ConnectOptions() const;
    // The value of parameter `key`, empty when not given.
    QString Parameter(const QString &key) const;
};

// records.sqlite in DataFolder(): $XDG_DATA_HOME/krt660 (~/.local/share by
// default), %LOCALAPPDATA%\krt660 on Windows, or the portable data folder.
RecordsUrl DefaultRecordsUrl();
// The records database chosen: `given`, else the [Records] Url of the
// settings store `settingsName` (the console's), else the default file.
// Nothing, with the reason (the URL's password masked), when the URL does
// not parse or the settings file does not read it as written.
std::optional<RecordsUrl> ChosenRecordsUrl(const QString &given, const QString &settingsName,
                                           QString *error);
// A URL's text with its passwords masked, whether or not it parses: all
// from the first ':' after the scheme to the last '@', and the values of
// the query's password and sslpassword.
QString MaskedUrlText(const QString &text);
