#include "dispatch.h"
#include "options.h"

#include <QTextStream>

int main(int argc, char *argv[])
{
    Options options;
    const int parsed = ParseCommandLine(argc, argv, options);
    if (parsed >= 0)
        return parsed;
    QTextStream out(stdout);
    QTextStream err(stderr);
    return RunCommand(options, out, err);
}
