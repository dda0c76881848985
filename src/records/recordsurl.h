#pragma once

#include <QString>
#include <optional>

// Where the records are kept: an SQLite file or a PostgreSQL database.
//   sqlite:///path/file.sqlite
//   postgresql://user[:password]@host[:port]/db[?host=/socket/dir]
// (postgres:// too). Without a password in the URL, libpq takes one from
// PGPASSWORD or ~/.pgpass, which is where it belongs.
struct RecordsUrl {
    enum class Kind { Sqlite, Postgresql };
    Kind kind = Kind::Sqlite;
    QString path; // SQLite
    QString user, password, host, database;
    int port = -1;
    QString text; // as given

    // The URL, or nothing with the reason in `error` (the URL masked).
    static std::optional<RecordsUrl> Parse(const QString &text, QString *error);
    // The URL as it may be shown: its password, if any, as "***".
    QString Shown() const;
    // `message` with the password, if any, masked wherever it stands apart
    // from the letters and digits around it.
    QString Masked(QString message) const;
};

// $XDG_DATA_HOME/krt660/records.sqlite (~/.local/share by default).
RecordsUrl DefaultRecordsUrl();
// The records database chosen: `given`, else the [Records] Url of the
// settings store `settingsName` (the console's), else the default file.
// Nothing, with the reason (the URL's password masked), when the URL does
// not parse.
std::optional<RecordsUrl> ChosenRecordsUrl(const QString &given, const QString &settingsName,
                                           QString *error);
// A URL's text with its password masked, whether or not it parses.
QString MaskedUrlText(const QString &text);
