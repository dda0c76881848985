/*
 * Turns one kept calibration record into a certificate file through a certificate module that is
 * loaded at run time. The module is held in one static QLibrary. Its candidate places are tried in
 * turn, and both CertificateApplication and RunCertificate resolve their entry points from it.
 * RunCertificate needs an application object to exist already, and it refuses unless that object
 * is a QGuiApplication, which the module's maker can provide. It then reads the records, picks the
 * one with the asked id, requires a calibration, has the module write it and prints one result
 * row.
 */
#include "cells.h"
#include "commands.h"
#include "exitcodes.h"
#include "keeping.h"

#include "certificate/certificatemodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace {

// One library object for the whole run, kept static so a load made while building the application
// is reused when the certificate is written.
QLibrary &Module()
{
    static QLibrary module;
    return module;
}

// Beside the program (a build; on Windows the DLL search starts there),
// else where the console's package installs it.
QStringList ModulePlaces()
{
    const QString name = QString::fromLatin1(CertificateModule::kFileName);
#ifdef Q_OS_WIN
    return {name};
#else
    // /proc/self/exe names the running program, and canonicalFilePath follows that link to the
    // real file, so the folder is where the binary actually sits.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString folder = QFileInfo(program).absolutePath() + QLatin1Char('/');
    // The install directory is joined onto the program's folder, and cleanPath folds any '..' and
    // doubled slashes: folder /opt/k/bin/ with ../lib gives /opt/k/lib/ plus the module's name.
    return {folder + name,
            QDir::cleanPath(folder + QStringLiteral(KRT_CERTIFICATE_MODULE_DIR "/") + name)};
#endif
}

bool LoadModule()
{
    QLibrary &module = Module();
    // Once loaded, no place is tried again. A failed load leaves it unloaded, so the next call
    // walks every place anew.
    if (module.isLoaded())
        return true;
    for (const QString &place : ModulePlaces()) {
        // The file name is set before each try, so after the last failure errorString describes
        // that last place, and RunCertificate shows it.
        module.setFileName(place);
        if (module.load())
            return true;
    }
    return false;
}

// The record of that id, or nothing: the store's filter by id is used where
// it has one, and the id checked here in any case.
std::optional<TestRecord> RecordById(const std::vector<TestRecord> &records, int id)
{
    // Records without an id are passed over, so a store that returns unnumbered records cannot
    // match.
    for (const TestRecord &record : records) {
        if (record.id && *record.id == id)
            return record;
    }
    return std::nullopt;
}

} // namespace

// Makes the application object. It is the module's when the module loads and exports its maker,
// else a plain QCoreApplication. argc and argv are static because Qt keeps referring to them for
// the application's whole life.
std::unique_ptr<QCoreApplication> CertificateApplication()
{
    static int argc = 1;
    static char name[] = "krt660";
    static char *argv[] = {name, nullptr};
    if (!LoadModule())
        return std::make_unique<QCoreApplication>(argc, argv);
    const auto make = reinterpret_cast<CertificateModule::MakeApplication>(
        Module().resolve(CertificateModule::kMakeApplication));
    // A module without the maker symbol also falls back to the plain application; the caller owns
    // whatever is returned.
    return std::unique_ptr<QCoreApplication>(make ? make() : new QCoreApplication(argc, argv));
}

int RunCertificate(Runner &runner, const Options &options)
{
    // Dereferenced unchecked: RunRecords comes here only when the certificate option holds an id.
    const int id = *options.certificate.value;
    const auto write = LoadModule() ? reinterpret_cast<CertificateModule::Write>(
                                          Module().resolve(CertificateModule::kWrite))
                                    : nullptr;
    // Without the Write entry, or without a GUI application to draw on, nothing can be written;
    // the message carries the loader's last error.
    if (!write || !QCoreApplication::instance()->inherits("QGuiApplication"))
        return runner.Fail(
            ExitCode::OutputFailed,
            QStringLiteral("the certificate is drawn by %1, which comes with the "
                           "console (package krt660-console): %2")
                .arg(QString::fromLatin1(CertificateModule::kFileName), Module().errorString()));
    QString error;
    const std::optional<RecordsUrl> url = ChosenRecordsUrl(options.recordsUrl, &error);
    if (!url)
        return runner.Fail(ExitCode::Usage, error);
    std::optional<std::vector<TestRecord>> records;
    // The store is opened only to read and asked for just that id. A store that fails to open
    // leaves records empty, so it gives the same message as a failed find.
    if (const std::unique_ptr<RecordStore> store = OpenRecordStoreToRead(*url, &error)) {
        RecordFilter filter;
        filter.id = id;
        records = store->Find(filter, &error);
    }
    if (!records)
        return runner.Fail(ExitCode::RecordNotKept,
                           QStringLiteral("cannot read the records: %1").arg(error));
    const std::optional<TestRecord> record = RecordById(*records, id);
    if (!record)
        return runner.Fail(ExitCode::Usage,
                           QStringLiteral("no record %1 in %2").arg(id).arg(url->Shown()));
    if (!record->IsCalibration())
        return runner.Fail(ExitCode::Usage,
                           QStringLiteral("record %1 is of %2: a certificate is made of a "
                                          "calibration only")
                               .arg(id)
                               .arg(record->command));
    // Write gets pointers to the record, the target path and the error text; false means no
    // certificate.
    if (!write(&*record, &options.certificatePath, &error))
        return runner.Fail(ExitCode::OutputFailed,
                           QStringLiteral("certificate not written: %1").arg(error));
    Result result;
    result.columns = QStringList{QStringLiteral("record"), QStringLiteral("module"),
                                 QStringLiteral("serial"), QStringLiteral("certificate")};
    // A record without a module number gives an empty whole-number cell rather than being skipped.
    const Cell module = record->module ? Cells::Whole(*record->module) : Cells::Whole({});
    // The JSON record also carries status, which the four-column table row leaves out.
    result.records.push_back({{QStringLiteral("record"), Cells::Whole(id)},
                              {QStringLiteral("module"), module},
                              {QStringLiteral("serial"), TextCell(record->serial)},
                              {QStringLiteral("certificate"), TextCell(options.certificatePath)},
                              {QStringLiteral("status"), TextCell(QStringLiteral("ok"))}});
    result.rows.push_back(
        {QString::number(id), module.text, record->serial, options.certificatePath});
    runner.Print(result);
    return ExitCode::Done;
}
