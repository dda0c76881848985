#include "exitcodes.h"
#include "options.h"
#include "tool.h"

#include <QTextStream>

int main(int argc, char *argv[])
{
    Options options;
    const int parsed = ParseCommandLine(argc, argv, options);
    if (parsed >= 0)
        return parsed;
    QTextStream out(stdout);
    QTextStream err(stderr);
    return Tool(options, out, err).Run();
}
