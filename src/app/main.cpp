/*
 * Starts the console. When any argument is --version, it prints the version and exits before any
 * GUI exists. Otherwise it marks the program as running, creates the application, and starts
 * scripted steps if the arguments ask for them, exiting with 2 on a bad request. It then gives the
 * system serial routines to Module1::Main and runs the event loop.
 */
#include "app/frmmain.h"
#include "app/scriptedsteps.h"
#include "app/startup.h"
#include "core/runningmark.h"
#include "core/usersettings.h"
#include "serial/systemserial.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Before QApplication, which needs a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("krt660-console " KRT660_VERSION "\n", stdout);
            return 0;
        }
    }
    MarkProgramRunning();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("krt660-console"));
    QApplication::setApplicationVersion(QStringLiteral(KRT660_VERSION));
    SetProgramFolder(QApplication::applicationDirPath());

    QString stepsError;
    if (!ScriptedSteps::StartFromArguments(QApplication::arguments(), stepsError)) {
        QTextStream(stderr) << "krt660-console: " << stepsError << '\n';
        return 2;
    }

    ReleasePortsOnStopSignals();
    // The environment holds only a raw pointer; this owner lives until main returns, which is
    // after exec ends.
    const std::unique_ptr<SerialRoutines> routines = MakeSystemSerialRoutines();
    ConsoleEnvironment environment;
    environment.routines = routines.get();
    environment.applicationName = QApplication::applicationName();
    Module1::Main(environment);
    return QApplication::exec();
}
