#include "certificatemodule.h"

#include "certificate.h"

#include <QGuiApplication>

namespace {

QtMessageHandler g_passOn = nullptr;

// Outside a desktop session (cron, ssh) Qt Gui's start-up warns that there
// is no runtime folder, which a certificate does not use.
void DropRuntimeFolderWarning(QtMsgType type, const QMessageLogContext &context,
                              const QString &message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    g_passOn(type, context, message);
}

} // namespace

extern "C" Q_DECL_EXPORT QCoreApplication *krt660_certificate_application()
{
    // The argument takes precedence over QT_QPA_PLATFORM. Windows always
    // has its own platform at hand, and ships no other.
    static char name[] = "krt660";
    static char platform[] = "-platform";
    static char offscreen[] = "offscreen";
    static char *argv[] = {name, platform, offscreen, nullptr};
#ifdef Q_OS_WIN
    static int argc = 1;
#else
    static int argc = 3;
#endif
    g_passOn = qInstallMessageHandler(DropRuntimeFolderWarning);
    auto *application = new QGuiApplication(argc, argv);
    qInstallMessageHandler(g_passOn);
    return application;
}

extern "C" Q_DECL_EXPORT bool krt660_certificate_write(const TestRecord *record,
                                                       const QString *pdfPath, QString *error)
{
    return WriteCertificate(*record, *pdfPath, error);
}

// The module's entry points are those CertificateModule names.
static_assert(
    std::is_same_v<decltype(&krt660_certificate_application), CertificateModule::MakeApplication>);
static_assert(std::is_same_v<decltype(&krt660_certificate_write), CertificateModule::Write>);
