#include "app/frmmain.h"
#include "app/startup.h"
#include "serial/systemserial.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("krt660-console"));

    const std::unique_ptr<SerialRoutines> routines = MakeSystemSerialRoutines();
    ConsoleEnvironment environment;
    environment.routines = routines.get();
    environment.applicationName = QApplication::applicationName();
    Module1::Main(environment);
    return QApplication::exec();
}
