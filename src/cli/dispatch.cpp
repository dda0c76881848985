#include "dispatch.h"

#include "commands.h"
#include "terminal.h"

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
    case Command::Watch:
    default:
        return RunWatch(runner, options);
    }
}

} // namespace

int RunCommand(const Options &options, QTextStream &out, QTextStream &err)
{
    CatchStopRequests();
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
