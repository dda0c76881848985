#include "app/frmmain.h"
#include "app/startup.h"
#include "serial/portmap.h"
#include "serial/posixserial.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("krt660-console"));

    PosixSerialRoutines routines(PortMap::fromUserSettings());
    ConsoleEnvironment environment;
    environment.routines = &routines;
    environment.applicationName = QApplication::applicationName();
    Module1::Main(environment);
    return QApplication::exec();
}
