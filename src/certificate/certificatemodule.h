#pragma once

#include "records/testrecord.h"

#include <QString>

class QCoreApplication;

// The certificate as a module the krt660 tool loads when asked for one
// (krt660-certificate.so, krt660-certificate.dll): the tool itself links no
// GUI library, and every other command starts without loading one. The
// module is built from the same sources as the console's certificate and
// shipped with the console.
namespace CertificateModule {

constexpr const char *kFileName = "krt660-certificate";

// A QGuiApplication, which fonts and the PDF writer's text need, on the
// offscreen platform whatever QT_QPA_PLATFORM says: nothing is shown, and
// no display need be there.
using MakeApplication = QCoreApplication *(*)();
constexpr const char *kMakeApplication = "krt660_certificate_application";

// WriteCertificate (certificate.h).
using Write = bool (*)(const TestRecord *record, const QString *pdfPath, QString *error);
constexpr const char *kWrite = "krt660_certificate_write";

} // namespace CertificateModule
