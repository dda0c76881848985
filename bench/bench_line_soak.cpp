// Exchanges through the real window and serial layer with the simulator on
// a pseudo-terminal, its fault switches cycling from one exchange to the
// next. Judged as the virtual-time soak judges: after each exchange every
// control shows what its handler left in it or exactly the value the
// module holds.
#include "e2e.h"
#include "registers.h"
#include "soakoracle.h"

#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <cstdio>

using namespace SoakOracle;

namespace {

// The simulator's switches, one per exchange in turn ("" for none).
const QStringList kFaults = {
    "",
    "damage-crc 1",
    "split-reply-gap-ms 40:1",
    "split-reply-gap-ms 300:1",
    "reply-delay-ms 600:1",
    "extra-reply 1",
    "line-noise 1",
    "cut-reply-after 1:1",
    "drop-reply 1",
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int exchanges = argc > 1 ? std::max(1, atoi(argv[1])) : 500;

    E2eConsole console;
    if (!console.error().isEmpty() || !console.open()) {
        std::fprintf(stderr, "cannot start: %s\n", qPrintable(console.error()));
        return 1;
    }
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    // The simulator starts from the same defaults; the soak only reads.
    const Sim::ModuleRegisters model(Sim::defaultConfig());
    const RegisterRead read = [&model](uint16_t address) {
        return model.read(address).value_or(0);
    };
    const QList<Request> requests = ReadRequests();

    int wrong = 0;
    long rssAtTenth = 0;
    for (int i = 0; i < exchanges; ++i) {
        const Request &request = requests[(i * 7) % requests.size()];
        const QString &fault = kFaults[i % kFaults.size()];
        if (!console.sim().command(QStringLiteral("clear faults")) ||
            (!fault.isEmpty() && !console.sim().command(QStringLiteral("set fault ") + fault))) {
            std::fprintf(stderr, "the simulator refused \"%s\"\n", qPrintable(fault));
            return 1;
        }
        console.find<QCheckBox>(QStringLiteral("temp_High"))->setChecked(request.hundredths);
        console.find<QCheckBox>(QStringLiteral("H_RES"))->setChecked(request.wide);
        const int received = console.receivedCount();
        console.button(request.button)->click();
        const Snapshot blanked = Take(console.window());
        // No reply at all is one of the faults: go on after the wait either way.
        (void)QTest::qWaitFor([&] { return console.receivedCount() > received; }, 1500);
        QTest::qWait(900); // the second half, an extra copy or a late reply
        const QStringList complaints = WrongControls(request, blanked, console.window(), read);
        for (const QString &complaint : complaints)
            std::fprintf(stderr, "%s with fault \"%s\"\n", qPrintable(complaint),
                         qPrintable(fault));
        wrong += complaints.isEmpty() ? 0 : 1;
        if (i % 50 == 49)
            console.button(QStringLiteral("Command23"))->click(); // clear the monitor
        if (i + 1 == std::max(1, exchanges / 10))
            rssAtTenth = ResidentKilobytes();
    }
    const long rssAtEnd = ResidentKilobytes();
    std::printf("line soak: %d exchanges, %d wrong values, 0 crashes\n", exchanges, wrong);
    std::printf("line soak: resident memory %ld kB after %d, %ld kB after %d (%+ld kB)\n",
                rssAtTenth, std::max(1, exchanges / 10), rssAtEnd, exchanges,
                rssAtEnd - rssAtTenth);
    return wrong == 0 ? 0 : 1;
}
