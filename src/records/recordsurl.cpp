#include "recordsurl.h"

#include "core/settingsstore.h"
#include "core/usersettings.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

const QString kMask = QStringLiteral("***");

// Keys are compared exactly and case-sensitively; callers pass keys already percent-decoded, so
// "pass%77ord" counts too.
bool IsSecret(const QString &key)
{
    return key == QLatin1String("password") || key == QLatin1String("sslpassword");
}

// Reads the text's %XX escapes as UTF-8 bytes, e.g. "p%40ss" gives "p@ss".
QString Decoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// `message` with every occurrence of each secret, as given and
// percent-encoded, masked; only the mask when one would still show (a
// secret made of the mask's stars and what stands beside them).
QString WithSecretsMasked(QString message, const QStringList &secrets)
{
    QStringList forms;
    for (const QString &secret : secrets) {
        // An empty secret is skipped: replacing an empty string would put the mask between every
        // character.
        if (secret.isEmpty())
            continue;
        forms << secret << QString::fromLatin1(QUrl::toPercentEncoding(secret));
    }
    // Longest first, so a secret that holds a shorter one is masked whole: with "ab" and "abc",
    // masking "ab" first would turn "abc" into "***c" and leave "c" showing.
    std::sort(forms.begin(), forms.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &form : forms)
        message.replace(form, kMask);
    // Masking can build a secret again from the mask's stars: secret "**" in "x**y" gives "x***y",
    // which still holds "**", so only the mask is returned.
    for (const QString &form : forms) {
        if (message.contains(form))
            return kMask;
    }
    return message;
}

// Where a user name and password may start: after a known scheme and its
// slashes, or after any scheme's "//"; without either, at the start.
qsizetype AuthorityStart(const QString &text)
{
    static const QRegularExpression known(QStringLiteral("^(?:sqlite|postgres|postgresql):/*"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression other(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://+"));
    for (const QRegularExpression *scheme : {&known, &other}) {
        const QRegularExpressionMatch match = scheme->match(text);
        if (match.hasMatch())
            return match.capturedEnd();
    }
    return 0;
}

// The user name and password as written: from the authority's start to
// the last '@', wherever that stands, so that a '/', '?' or '#' in a
// password does not end it early. Nothing without an '@'.
std::optional<QString> UserInfoAsWritten(const QString &text)
{
    const qsizetype start = AuthorityStart(text);
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at < start)
        return std::nullopt;
    return text.mid(start, at - start);
}

// Each item after `from` that a '?', '&', ';' or '#' begins, so that a
// password stays masked whichever of them a reader takes for the query's.
QString WithQueryPasswordsMasked(QString text, qsizetype from)
{
    static const QRegularExpression separator(QStringLiteral("[?&;#]"));
    // Each pass of the loop handles one item, from its separator up to the next separator or the
    // end of the text.
    qsizetype start = text.indexOf(separator, from);
    while (start >= 0) {
        const qsizetype next = text.indexOf(separator, start + 1);
        const qsizetype end = next < 0 ? text.size() : next;
        // The '=' must fall inside this item; otherwise the item has no value and is left alone.
        const qsizetype equals = text.indexOf(QLatin1Char('='), start + 1);
        if (equals >= 0 && equals < end &&
            IsSecret(Decoded(text.mid(start + 1, equals - start - 1)))) {
            // Only the value is replaced: "?password=a&x=1" becomes "?password=***&x=1".
            text.replace(equals + 1, end - equals - 1, kMask);
            // The replacement moves later positions, so the search starts again just after the
            // mask; in the example it finds the '&' at 13.
            start = text.indexOf(separator, equals + 1 + kMask.size());
        } else {
            start = next;
        }
    }
    return text;
}

// The passwords a URL's text gives, decoded: after the user's ':' and in
// the query's password and sslpassword.
QStringList SecretsOf(const QString &text, const QUrl &url)
{
    // Both readings are collected, the one up to the last '@' and QUrl's, because they can differ;
    // a duplicate entry only masks the same text twice.
    QStringList secrets;
    if (const auto userInfo = UserInfoAsWritten(text)) {
        const qsizetype colon = userInfo->indexOf(QLatin1Char(':'));
        if (colon >= 0)
            secrets << Decoded(userInfo->mid(colon + 1));
    }
    secrets << url.password(QUrl::FullyDecoded);
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (IsSecret(key))
            secrets << value;
    }
    return secrets;
}

// Always gives nullopt, so callers can return its result directly. `error` may be null; the reason
// is masked too, in case it quotes a secret.
std::optional<RecordsUrl> Refused(const QString &text, const QString &why,
                                  const QStringList &secrets, QString *error)
{
    if (error)
        *error = QStringLiteral("records URL \"%1\": %2")
                     .arg(MaskedUrlText(text), WithSecretsMasked(why, secrets));
    return std::nullopt;
}

bool HoldsNul(const QString &text)
{
    return text.contains(QChar(0));
}

} // namespace

// The query keys passed on besides host and password. Their order is the order the refusal message
// lists them in.
const QStringList &RecordsUrl::PassedOnParameters()
{
    static const QStringList names{
        QStringLiteral("application_name"),
        QStringLiteral("connect_timeout"),
        QStringLiteral("target_session_attrs"),
        QStringLiteral("keepalives"),
        QStringLiteral("keepalives_idle"),
        QStringLiteral("keepalives_interval"),
        QStringLiteral("keepalives_count"),
        QStringLiteral("tcp_user_timeout"),
        QStringLiteral("sslmode"),
        QStringLiteral("sslcert"),
        QStringLiteral("sslkey"),
        QStringLiteral("sslpassword"),
        QStringLiteral("sslrootcert"),
        QStringLiteral("sslcrl"),
        QStringLiteral("sslcrldir"),
        QStringLiteral("sslsni"),
        QStringLiteral("ssl_min_protocol_version"),
        QStringLiteral("ssl_max_protocol_version"),
        QStringLiteral("requirepeer"),
        QStringLiteral("channel_binding"),
        QStringLiteral("gssencmode"),
        QStringLiteral("krbsrvname"),
    };
    return names;
}

QString MaskedUrlText(const QString &text)
{
    const qsizetype start = AuthorityStart(text);
    const std::optional<QString> userInfo = UserInfoAsWritten(text);
    const qsizetype colon = userInfo ? userInfo->indexOf(QLatin1Char(':')) : -1;
    // No ':' before the '@' means no password in the user info, so only query items need masking.
    if (colon < 0)
        return WithQueryPasswordsMasked(text, start);
    const qsizetype passwordStart = start + colon + 1;
    const QString shown = text.left(passwordStart) + kMask + text.mid(start + userInfo->size());
    return WithQueryPasswordsMasked(shown, start);
}

// sqlite:///C:/dir/file.sqlite names the Windows path C:/dir/file.sqlite,
// whose drive letter the URL's path puts after a slash.
static QString WithoutSlashBeforeDrive(const QString &path)
{
    // "/C:/dir/f.sqlite" gives "C:/dir/f.sqlite"; "/home/f.sqlite" is kept as is.
    static const QRegularExpression drive(QStringLiteral("^/[A-Za-z]:/"));
    return drive.match(path).hasMatch() ? path.mid(1) : path;
}

// The query's parameters into `parsed`; the reason of a refusal otherwise.
static QString TakeQuery(const QUrl &url, RecordsUrl &parsed)
{
    QSet<QString> seen;
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        // Keys are compared after decoding, so "a" and "%61" count as the same key.
        if (seen.contains(key))
            return QStringLiteral("\"%1\" is given twice").arg(key);
        seen.insert(key);
        if (HoldsNul(key) || HoldsNul(value))
            return QStringLiteral("a NUL character (%00) cannot be passed on");
        if (key == QLatin1String("host")) {
            // Parse sets the host from the URL before calling this, so a host item in the query
            // replaces it.
            parsed.host = value;
        } else if (key == QLatin1String("password")) {
            // The password from the user info is already set, so a second one in the query is
            // refused rather than chosen between.
            if (!parsed.password.isEmpty())
                return QStringLiteral("the password is given twice");
            parsed.password = value;
        } else if (!RecordsUrl::PassedOnParameters().contains(key)) {
            return QStringLiteral("the parameter \"%1\" is not one krt660 passes on to "
                                  "PostgreSQL (%2)")
                .arg(key, RecordsUrl::PassedOnParameters().join(QStringLiteral(", ")));
        } else if (value.isEmpty()) {
            return QStringLiteral("\"%1\" has no value").arg(key);
        } else if (value.contains(QLatin1Char(';'))) {
            return QStringLiteral("the value of \"%1\" holds a ';', which Qt's PostgreSQL "
                                  "driver cannot pass on")
                .arg(key);
        } else {
            // Kept in the URL's order; ConnectOptions writes them in that order.
            parsed.parameters.emplace_back(key, value);
        }
    }
    return {};
}

// One reading of the URL: QUrl's user name and password are those written
// before the last '@'.
static bool UserInfoReadAsWritten(const QString &text, const QUrl &url)
{
    const QString written = UserInfoAsWritten(text).value_or(QString());
    const qsizetype colon = written.indexOf(QLatin1Char(':'));
    const QString user = colon < 0 ? written : written.left(colon);
    const QString password = colon < 0 ? QString() : written.mid(colon + 1);
    return Decoded(user) == url.userName(QUrl::FullyDecoded) &&
           Decoded(password) == url.password(QUrl::FullyDecoded);
}

// A scheme of two letters or more; one letter is a Windows drive.
static bool HasScheme(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(text).hasMatch();
}

// The SQLite file a Windows path names, with '/' between its parts: a
// drive's path (C:\dir\file), a share's (\\server\share\file) or one
// relative to `currentFolder`. The reason of a refusal otherwise.
static QString WindowsPath(const QString &text, const QString &currentFolder, QString &path)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/"));
    // A server name may not begin with '?' or '.', so "\\?\..." and "\\.\..." forms fall to the
    // refusal below. A share's path also needs a file after the share.
    static const QRegularExpression share(QStringLiteral("^//[^/?.][^/]*/[^/]+/[^/]"));
    const QString slashed = QString(text).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (drive.match(slashed).hasMatch() || share.match(slashed).hasMatch()) {
        path = slashed;
    } else if (slashed.startsWith(QLatin1Char('/')) || slashed.contains(QLatin1Char(':'))) {
        return QStringLiteral("give the file's full path, with its drive (C:\\folder\\file.sqlite) "
                              "or share (\\\\server\\share\\file.sqlite)");
    } else {
        // cleanPath resolves ".." and drops doubled slashes: with "C:/work" and "..\r.sqlite" the
        // result is "C:/r.sqlite".
        path = QDir::cleanPath(currentFolder + QLatin1Char('/') + slashed);
    }
    return {};
}

static QString PosixPath(const QString &text, const QString &currentFolder, QString &path)
{
    // An absolute path is kept as given; only a relative one is joined to `currentFolder` and
    // cleaned. This function never refuses.
    path = text.startsWith(QLatin1Char('/'))
               ? text
               : QDir::cleanPath(currentFolder + QLatin1Char('/') + text);
    return {};
}

// The SQLite file that a path names, as the system's rules read it.
static std::optional<RecordsUrl> ParsePath(const QString &text, QString *error, HostSystem system,
                                           const QString &currentFolder)
{
    RecordsUrl parsed;
    const bool windows = system == HostSystem::Windows;
    // A URL whose scheme was left out (user:password@host/db) would be shown
    // back as a path, password and all: an '@' is taken only in a URL, where
    // the password is masked.
    if (text.contains(QLatin1Char('@')))
        return Refused(text,
                       QStringLiteral("a path with '@' is written as a URL, "
                                      "sqlite:///path/file.sqlite"),
                       {}, error);
    // The NUL check comes first, so a path holding one is never resolved.
    const QString why = HoldsNul(text) ? QStringLiteral("a NUL character cannot be in a path")
                        : windows      ? WindowsPath(text, currentFolder, parsed.path)
                                       : PosixPath(text, currentFolder, parsed.path);
    if (!why.isEmpty())
        return Refused(text, why, {}, error);
    // Checked on the text as given, because cleanPath drops a trailing slash from the joined path.
    if (text.endsWith(QLatin1Char('/')) || (windows && text.endsWith(QLatin1Char('\\'))))
        return Refused(text, QStringLiteral("name the file, not a folder"), {}, error);
    // On Windows the shown text uses backslashes again: "C:/work/r.sqlite" shows as
    // "C:\work\r.sqlite".
    parsed.text =
        windows ? QString(parsed.path).replace(QLatin1Char('/'), QLatin1Char('\\')) : parsed.path;
    return parsed;
}

std::optional<RecordsUrl> RecordsUrl::Parse(const QString &text, QString *error)
{
    // Reads the path by the build's host system and the process's current folder.
    return Parse(text, error, kHostSystem, QDir::currentPath());
}

std::optional<RecordsUrl> RecordsUrl::Parse(const QString &text, QString *error, HostSystem system,
                                            const QString &currentFolder)
{
    // A drive letter ("C:\x") or a bare file name has no scheme and is read as a path.
    if (!HasScheme(text))
        return ParsePath(text, error, system, currentFolder);
    const QUrl url(text, QUrl::TolerantMode);
    // The secrets are gathered before any check, so every refusal below can mask them.
    const QStringList secrets = SecretsOf(text, url);
    const auto refused = [&](const QString &why) { return Refused(text, why, secrets, error); };
    RecordsUrl parsed;
    parsed.text = text;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid())
        return refused(QStringLiteral("not a URL"));
    if (scheme == QLatin1String("sqlite")) {
        const QString path = url.path(QUrl::FullyDecoded);
        parsed.path = WithoutSlashBeforeDrive(path);
        if (!url.host().isEmpty() || !path.startsWith(QLatin1Char('/')) || path.size() < 2)
            return refused(QStringLiteral("give the file's absolute path, "
                                          "sqlite:///path/file.sqlite"));
        return parsed;
    }
    // Unlike AuthorityStart, this requires "//", so "postgres:x" is refused; schemes other than
    // sqlite and postgres(ql) are refused here too.
    static const QRegularExpression postgresql(QStringLiteral("^postgres(?:ql)?://"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (!postgresql.match(text).hasMatch())
        return refused(QStringLiteral("use a file's path, sqlite:///path/file.sqlite or "
                                      "postgresql://user@host[:port]/database"));
    // A '#' written in a password would start a fragment, so any fragment is refused.
    if (!UserInfoReadAsWritten(text, url) || url.hasFragment())
        return refused(QStringLiteral("percent-encode '/', '?', '#' and '@' in the user name "
                                      "and the password (%2F, %3F, %23, %40), and '#' and '@' "
                                      "after them"));
    parsed.kind = Kind::Postgresql;
    parsed.user = url.userName(QUrl::FullyDecoded);
    parsed.password = url.password(QUrl::FullyDecoded);
    parsed.host = url.host();
    // -1 when the URL gives no port.
    parsed.port = url.port(-1);
    parsed.database = url.path(QUrl::FullyDecoded).mid(1);
    if (const QString why = TakeQuery(url, parsed); !why.isEmpty())
        return refused(why);
    // Checked after TakeQuery, because a query item can set the password.
    if (HoldsNul(parsed.user) || HoldsNul(parsed.password) || HoldsNul(parsed.database))
        return refused(QStringLiteral("a NUL character (%00) cannot be passed on"));
    // The path without its leading '/'. An empty path or "/db/x" names no single database.
    if (parsed.database.isEmpty() || parsed.database.contains(QLatin1Char('/')))
        return refused(QStringLiteral("name the database, postgresql://user@host/database"));
    return parsed;
}

QString RecordsUrl::Shown() const
{
    // A path holds no password: it has no '@'.
    if (kind == Kind::Sqlite && !HasScheme(text))
        return text;
    return MaskedUrlText(text);
}

QString RecordsUrl::Masked(QString message) const
{
    // The whole URL is swapped for its masked form first; an empty text is skipped, since
    // replacing an empty string would insert text everywhere.
    if (!text.isEmpty())
        message.replace(text, Shown());
    // Also masks each password's percent-encoded form. An absent sslpassword gives an empty
    // string, which WithSecretsMasked skips.
    return WithSecretsMasked(message, {password, Parameter(QStringLiteral("sslpassword"))});
}

QString RecordsUrl::ConnectOptions() const
{
    QStringList options;
    for (const auto &[key, value] : parameters) {
        QString quoted = value;
        // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is
        // not doubled: a'b\c becomes key='a\'b\\c'.
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('\''), QStringLiteral("\\'"));
        options << QStringLiteral("%1='%2'").arg(key, quoted);
    }
    return options.join(QLatin1Char(';'));
}

QString RecordsUrl::Parameter(const QString &key) const
{
    // TakeQuery refuses repeated keys, so the first match is the only one. An absent key gives an
    // empty string.
    for (const auto &[name, value] : parameters) {
        if (name == key)
            return value;
    }
    return {};
}

RecordsUrl DefaultRecordsUrl()
{
    RecordsUrl url;
    url.path = DataFolder() + QStringLiteral("/records.sqlite");
    // A Windows path's drive letter goes after the URL's third slash.
    url.text = (url.path.startsWith(QLatin1Char('/')) ? QStringLiteral("sqlite://")
                                                      : QStringLiteral("sqlite:///")) +
               url.path;
    return url;
}

std::optional<RecordsUrl> ChosenRecordsUrl(const QString &given, const QString &settingsName,
                                           QString *error)
{
    // Text given directly wins over the settings and gets no settings prefix on its error.
    if (!given.isEmpty())
        return RecordsUrl::Parse(given, error);
    const std::optional<QString> configured =
        SettingsStore(settingsName).ReadText(QStringLiteral("Records"), QStringLiteral("Url"));
    // When ReadText gives no value, the error points at the setting and at how to write it.
    if (!configured) {
        if (error)
            *error = QStringLiteral("the records URL, [Records] Url in ") +
                     UserSettingsFile(settingsName) +
                     QStringLiteral(", does not read as written: percent-encode ',' ';' '\\' "
                                    "and '\"' in a URL (%2C, %3B, %5C, %22), and write a "
                                    "path with '/'");
        return std::nullopt;
    }
    // An empty setting selects the default SQLite file under the data folder.
    if (configured->isEmpty())
        return DefaultRecordsUrl();
    std::optional<RecordsUrl> url = RecordsUrl::Parse(*configured, error);
    // Parse's reason is kept, prefixed with where the setting lives.
    if (!url && error)
        *error =
            QStringLiteral("[Records] Url in %1: %2").arg(UserSettingsFile(settingsName), *error);
    return url;
}
