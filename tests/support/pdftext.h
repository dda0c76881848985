#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>

// The text of a PDF as pdftotext (poppler-utils) extracts it, each run of
// white space as one space; an empty string where pdftotext is missing
// or fails, with the reason in `error`.
inline QString PdfText(const QString &pdfPath, QString *error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (program.isEmpty()) {
        *error = QStringLiteral("pdftotext not found");
        return {};
    }
    QProcess process;
    process.start(program, {QStringLiteral("-layout"), QStringLiteral("-enc"),
                            QStringLiteral("UTF-8"), pdfPath, QStringLiteral("-")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        *error = QStringLiteral("pdftotext failed: %1")
                     .arg(QString::fromUtf8(process.readAllStandardError()));
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput())
        .replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}
