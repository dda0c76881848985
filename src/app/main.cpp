#include "app/frmmain.h"
#include "app/scriptedsteps.h"
#include "app/startup.h"
#include "serial/systemserial.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("krt660-console"));

    QString stepsError;
    if (!ScriptedSteps::StartFromArguments(QApplication::arguments(), stepsError)) {
        QTextStream(stderr) << "krt660-console: " << stepsError << '\n';
        return 2;
    }

    ReleasePortsOnStopSignals();
    const std::unique_ptr<SerialRoutines> routines = MakeSystemSerialRoutines();
    ConsoleEnvironment environment;
    environment.routines = routines.get();
    environment.applicationName = QApplication::applicationName();
    Module1::Main(environment);
    return QApplication::exec();
}
