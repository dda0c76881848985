// Time from the simulated module's last reply byte to the value in the box,
// through the real serial layer, the idle gap and the reply delay.
#include "../bench/simlog.h"
#include "../bench/stats.h"
#include "e2e.h"

#include <QApplication>
#include <QTest>
#include <QTime>
#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int reads = argc > 1 ? std::max(1, atoi(argv[1])) : 40;

    E2eConsole console({QStringLiteral("--log")});
    if (!console.error().isEmpty() || !console.open()) {
        std::fprintf(stderr, "cannot start: %s\n", qPrintable(console.error()));
        return 1;
    }
    QLineEdit *ch1 = console.box(QStringLiteral("CH1"));
    std::vector<double> latencies;
    for (int i = 0; i < reads; ++i) {
        int shownAt = -1;
        const auto connection =
            QObject::connect(ch1, &QLineEdit::textChanged, [&](const QString &text) {
                if (!text.trimmed().isEmpty())
                    shownAt = QTime::currentTime().msecsSinceStartOfDay();
            });
        console.button(QStringLiteral("Command8"))->click();
        QTest::qWaitFor([&] { return shownAt >= 0; }, 3000);
        QObject::disconnect(connection);
        QTest::qWait(20); // let the simulator's log line arrive
        const int sentAt = LastTransmitEnd(console.sim());
        if (shownAt >= 0 && sentAt >= 0 && shownAt >= sentAt)
            latencies.push_back(shownAt - sentAt);
    }
    std::printf("reply latency, last module byte to value shown: %s\n",
                qPrintable(Summary(latencies, "ms")));
    return latencies.size() == static_cast<size_t>(reads) ? 0 : 1;
}
