#include "dispatch.h"

#include "commands.h"
#include "terminal.h"

#include <QCoreApplication>
#include <memory>

namespace {

// The commands that talk to one module on the chosen port.
int RunOnChosenPort(Runner &runner, const Options &options)
{
    runner.TakeRememberedPortAndRate(options.line);
    switch (options.command) {
    case Command::ReadTemperatures:
    case Command::ReadResistances:
    case Command::ReadBValues:
    case Command::ReadOffsets:
    case Command::ReadSettings:
        return RunRead(runner, options);
    case Command::WriteBValue:
    case Command::WriteOffset:
    case Command::WriteAddress:
    case Command::WriteLine:
        return RunWrite(runner, options);
    case Command::Check:
        return RunCheck(runner, options);
    case Command::Calibrate:
        return RunCalibrate(runner, options);
    case Command::RawRead:
    case Command::RawWrite:
        return RunRaw(runner, options);
    case Command::Watch:
    default:
        return RunWatch(runner, options);
    }
}

// The commands that keep or read records: Qt SQL loads its drivers as
// plugins, which takes an application object. The others start without one,
// as quickly as they can. It ends with the command, after every database
// connection has closed.
// A certificate is drawn with fonts, which take a QGuiApplication.
std::unique_ptr<QCoreApplication> ApplicationForRecords(const Options &options)
{
    static int argc = 1;
    static char name[] = "krt660";
    static char *argv[] = {name, nullptr};
    const Command command = options.command;
    const bool records =
        command == Command::Check || command == Command::Calibrate || command == Command::Records;
    if (!records || QCoreApplication::instance())
        return nullptr;
    if (command == Command::Records && options.certificate.value)
        return CertificateApplication();
    return std::make_unique<QCoreApplication>(argc, argv);
}

// The command, its ports closed and its application object gone on return.
int RunWithinApplication(const Options &options, QTextStream &out, QTextStream &err)
{
    const std::unique_ptr<QCoreApplication> application = ApplicationForRecords(options);
    Runner runner(options, out, err);
    switch (options.command) {
    case Command::Ports:
        return runner.Finish(RunPorts(runner));
    case Command::Records:
        return runner.Finish(RunRecords(runner, options));
    case Command::Scan: // ports and settings of its own
        return runner.Finish(RunScan(runner, options));
    default:
        return runner.Finish(RunOnChosenPort(runner, options));
    }
}

} // namespace

int RunCommand(const Options &options, QTextStream &out, QTextStream &err)
{
    CatchStopRequests();
    const int exitCode = RunWithinApplication(options, out, err);
    PortsClosed();
    return exitCode;
}
