// The records URL, whatever it holds around a password. Property: the
// password never appears in any text shown: the refusal, the URL shown,
// the masked URL text, nor a driver's message passed through the mask,
// neither as given nor percent-encoded. The password is "µ" and at least
// three bytes of the input, none a '*' (the mask's own), so that it cannot
// be a word of the fixed texts or made by the mask; inputs where it also
// stands elsewhere in the URL are passed over.
#include "fuzzsupport.h"
#include "records/recordsurl.h"

#include <QUrl>

namespace {

const char *const kSchemes[] = {
    "postgresql://", "postgres://", "POSTGRESQL://", "sqlite://", "postgresql:", "", "mysql://"};
const char *const kPasswordKeys[] = {"password", "sslpassword", "pass%77ord", "ssl%70assword"};

QString Piece(FuzzInput &input, size_t most)
{
    return QString::fromUtf8(input.take(input.next() % (most + 1)));
}

struct Built {
    QString text;
    QString password;
    QString written; // the password as it stands in the text
    QString around;  // the text without it
};

Built Build(FuzzInput &input)
{
    const uint8_t layout = input.next();
    const QString scheme = QString::fromLatin1(kSchemes[layout % std::size(kSchemes)]);
    const bool inQuery = layout & 0x10;
    const bool encoded = layout & 0x20;
    const QString user = Piece(input, 12);
    const QString host = Piece(input, 12);
    const QString path = Piece(input, 16);
    const QString rest = Piece(input, 24);
    Built built;
    built.password = QStringLiteral("µ") + QString::fromUtf8(input.take(3 + input.next() % 16));
    built.written =
        encoded ? QString::fromLatin1(QUrl::toPercentEncoding(built.password)) : built.password;
    QString before, after;
    if (inQuery) {
        const QString key =
            QString::fromLatin1(kPasswordKeys[(layout >> 6) % std::size(kPasswordKeys)]);
        before = scheme + user + QLatin1Char('@') + host + path + QLatin1Char('?') + key +
                 QLatin1Char('=');
        after = rest;
    } else {
        before = scheme + user + QLatin1Char(':');
        after = QLatin1Char('@') + host + path + rest;
    }
    built.text = before + built.written + after;
    built.around = before + QLatin1Char('\n') + after;
    return built;
}

// A password's forms that must not be shown.
QStringList Forms(const QString &password, const QString &written)
{
    return {password, written, QString::fromLatin1(QUrl::toPercentEncoding(password))};
}

QStringList Forms(const Built &built)
{
    return Forms(built.password, built.written);
}

bool StandsElsewhere(const Built &built)
{
    if (built.password.contains(QLatin1Char('*')) || built.password.size() < 4)
        return true;
    const QString decoded = QUrl::fromPercentEncoding(built.around.toUtf8());
    for (const QString &form : Forms(built)) {
        if (built.around.contains(form) || decoded.contains(form))
            return true;
    }
    return false;
}

void CheckHidden(const Built &built, const QStringList &forms, const QString &shown)
{
    for (const QString &form : forms) {
        if (shown.contains(form)) {
            std::fprintf(stderr, "URL: %s\nshown: %s\nas: %s\n",
                         QUrl::toPercentEncoding(built.text, "/:@?&=").constData(),
                         QUrl::toPercentEncoding(shown, "/:@?&= ").constData(),
                         QUrl::toPercentEncoding(form).constData());
            FUZZ_CHECK(!shown.contains(form));
        }
    }
}

void CheckHidden(const Built &built, const QString &shown)
{
    CheckHidden(built, Forms(built), shown);
}

// A driver's message that gives a password back: masked. The password read
// may be longer than the one built, where the text after it joins it.
void CheckMessagesMasked(const Built &built, const RecordsUrl &url)
{
    for (const QString &secret : {url.password, url.Parameter(QStringLiteral("sslpassword"))}) {
        if (secret.size() < 4 || secret.contains(QLatin1Char('*')))
            continue;
        const QStringList forms = Forms(secret, secret);
        for (const QString &form : forms) {
            CheckHidden(built, forms, url.Masked(QStringLiteral("FATAL: ") + form + " x"));
            CheckHidden(built, forms, url.Masked(form));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 256)
        return 0;
    FuzzInput input(data, size);
    const Built built = Build(input);
    if (StandsElsewhere(built))
        return 0;

    CheckHidden(built, MaskedUrlText(built.text));
    QString error;
    const std::optional<RecordsUrl> url = RecordsUrl::Parse(built.text, &error);
    if (!url) {
        FUZZ_CHECK(!error.isEmpty());
        CheckHidden(built, error);
        return 0;
    }
    CheckHidden(built, url->Shown());
    CheckMessagesMasked(built, *url);
    CheckHidden(built, url->Masked(built.text));
    return 0;
}
