// The real main window recording a monitoring run to CSV, for a test that
// kills it midway: recordingconsole PORT-PATH CSV-PATH [INTERVAL-SECONDS]
#include "app/frmmain.h"
#include "monitor/continuousmonitor.h"
#include "serial/portmap.h"
#include "serial/posixserial.h"

#include <QApplication>
#include <QCheckBox>
#include <QSpinBox>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "use: recordingconsole PORT-PATH CSV-PATH [INTERVAL-SECONDS]\n");
        return 2;
    }
    const QString csvPath = QString::fromLocal8Bit(argv[2]);
    PosixSerialRoutines routines(PortMap({{1, QString::fromLocal8Bit(argv[1])}}));
    ConsoleEnvironment environment;
    environment.routines = &routines;
    environment.showMessage = [](QWidget *, const ConsoleMessage &message) {
        std::fprintf(stderr, "message: %s\n", message.text.toUtf8().constData());
    };
    environment.askSavePath = [csvPath](QWidget *, const QString &) { return csvPath; };
    frmMain window(environment);
    window.setAttribute(Qt::WA_DeleteOnClose, false);

    window.findChild<QComboBox *>(QStringLiteral("ComboPort"))->setCurrentIndex(0);
    window.findChild<QComboBox *>(QStringLiteral("Combt"))->setCurrentText(QStringLiteral("9600"));
    window.findChild<QPushButton *>(QStringLiteral("cmdOpenPort"))->click();
    window.findChild<QLineEdit *>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    window.findChild<QSpinBox *>(QStringLiteral("MonitorInterval"))
        ->setValue(argc == 4 ? std::atoi(argv[3]) : 1);
    window.findChild<QCheckBox *>(QStringLiteral("chkRecord"))->setChecked(true);
    window.findChild<QPushButton *>(QStringLiteral("cmdMonitor"))->click();
    if (!window.Monitor()->IsRunning()) {
        std::fprintf(stderr, "monitoring did not start\n");
        return 1;
    }
    std::printf("recording\n");
    std::fflush(stdout);
    return QApplication::exec();
}
