/*
 * Program entry. It marks the program running and lets the terminal layer prepare the arguments.
 * It parses them into Options and then runs the command, unless parsing already decided the exit
 * code.
 */
#include "dispatch.h"
#include "options.h"
#include "terminal.h"

#include "core/runningmark.h"
#include "core/usersettings.h"

#include <QTextStream>

int main(int argc, char *argv[])
{
    MarkProgramRunning();
    std::vector<std::string> arguments = PrepareTerminal(argc, argv);
    SetProgramFolder(QString::fromStdString(ProgramFolder()));
    // The pointers point into `arguments`, which lives until main returns, so they stay valid
    // through the parse.
    std::vector<char *> pointers;
    for (std::string &argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    Options options;
    const int parsed =
        ParseCommandLine(static_cast<int>(arguments.size()), pointers.data(), options);
    // ParseCommandLine gives -1 to go on; 0 or more ends the run at once (help, version or a usage
    // error).
    if (parsed >= 0)
        return parsed;
    QTextStream out(stdout);
    QTextStream err(stderr);
    return RunCommand(options, out, err);
}
