#include "recordsurl.h"

#include "core/settingsstore.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

namespace {

const QString kMask = QStringLiteral("***");

std::optional<RecordsUrl> Refused(const QString &text, const QString &why, QString *error)
{
    if (error)
        *error = QStringLiteral("records URL \"%1\": %2").arg(MaskedUrlText(text), why);
    return std::nullopt;
}

} // namespace

QString MaskedUrlText(const QString &text)
{
    // scheme://user:password@ ...: everything between the user's colon and
    // the last '@' of the authority.
    const qsizetype authority = text.indexOf(QLatin1String("://"));
    if (authority < 0)
        return text;
    const qsizetype start = authority + 3;
    qsizetype end = text.indexOf(QLatin1Char('/'), start);
    if (end < 0)
        end = text.size();
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at < start)
        return text;
    const qsizetype colon = text.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon > at)
        return text;
    return text.left(colon + 1) + kMask + text.mid(at);
}

// sqlite:///C:/dir/file.sqlite names the Windows path C:/dir/file.sqlite,
// whose drive letter the URL's path puts after a slash.
static QString WithoutSlashBeforeDrive(const QString &path)
{
    static const QRegularExpression drive(QStringLiteral("^/[A-Za-z]:/"));
    return drive.match(path).hasMatch() ? path.mid(1) : path;
}

std::optional<RecordsUrl> RecordsUrl::Parse(const QString &text, QString *error)
{
    const QUrl url(text, QUrl::TolerantMode);
    RecordsUrl parsed;
    parsed.text = text;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid())
        return Refused(text, QStringLiteral("not a URL"), error);
    if (scheme == QLatin1String("sqlite")) {
        const QString path = url.path(QUrl::FullyDecoded);
        parsed.path = WithoutSlashBeforeDrive(path);
        if (!url.host().isEmpty() || !path.startsWith(QLatin1Char('/')) || path.size() < 2)
            return Refused(text,
                           QStringLiteral("give the file's absolute path, "
                                          "sqlite:///path/file.sqlite"),
                           error);
        return parsed;
    }
    if (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres"))
        return Refused(text,
                       QStringLiteral("use sqlite:///path/file.sqlite or "
                                      "postgresql://user@host[:port]/database"),
                       error);
    parsed.kind = Kind::Postgresql;
    parsed.user = url.userName(QUrl::FullyDecoded);
    parsed.password = url.password(QUrl::FullyDecoded);
    parsed.host = url.host();
    parsed.port = url.port(-1);
    parsed.database = url.path(QUrl::FullyDecoded).mid(1);
    const QString socketFolder =
        QUrlQuery(url).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    if (!socketFolder.isEmpty())
        parsed.host = socketFolder;
    if (parsed.database.isEmpty() || parsed.database.contains(QLatin1Char('/')))
        return Refused(text, QStringLiteral("name the database, postgresql://user@host/database"),
                       error);
    return parsed;
}

QString RecordsUrl::Shown() const
{
    return MaskedUrlText(text);
}

QString RecordsUrl::Masked(QString message) const
{
    if (password.isEmpty())
        return message;
    // The password where it stands on its own ("password=b"), not the
    // letters of another word ("database").
    const QRegularExpression alone(QStringLiteral("(?<![A-Za-z0-9])%1(?![A-Za-z0-9])")
                                       .arg(QRegularExpression::escape(password)));
    return message.replace(alone, kMask);
}

RecordsUrl DefaultRecordsUrl()
{
    RecordsUrl url;
    url.path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/krt660/records.sqlite");
    url.text = QStringLiteral("sqlite://") + url.path;
    return url;
}

std::optional<RecordsUrl> ChosenRecordsUrl(const QString &given, const QString &settingsName,
                                           QString *error)
{
    const QString configured =
        given.isEmpty()
            ? SettingsStore(settingsName).ReadText(QStringLiteral("Records"), QStringLiteral("Url"))
            : given;
    if (configured.isEmpty())
        return DefaultRecordsUrl();
    return RecordsUrl::Parse(configured, error);
}
