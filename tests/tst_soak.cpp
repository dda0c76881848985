/*
 * Runs a seeded soak of the main window against a simulated register model. The Soak helper opens
 * the first port, binds a ScanTimeline to the window's connection and timers, and passes each
 * frame the timeline hands it to Answer. Answer takes the slave's reply, spoils it with one
 * randomly drawn fault, and schedules it as arrivals on the virtual clock. Each Exchange sets the
 * check boxes and any write text, clicks the request's button inside the timeline, snapshots the
 * window, advances the clock, reopens a lost line and compares every control with the model. The
 * test slot counts failing exchanges, clears the monitor every hundred, and logs memory growth
 * after exchange 1000 together with the fault tallies.
 */
#include "modbusslave.h"
#include "registers.h"
#include "scantimeline.h"
#include "soakoracle.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QtTest>
#include <random>

// Ten thousand request/reply exchanges in virtual time through the real
// window, connection and decoders over the serial double, against the
// simulator's register model, each with a line fault drawn at random. After
// every exchange each control shows what its handler left in it or exactly
// the value the model holds, and nothing else changed.
class tst_Soak : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void exchangesUnderRandomFaults();

private:
    // Kept as a member so the settings directory lasts through every test slot, not only
    // initTestCase.
    QTemporaryDir m_config;
};

using namespace SoakOracle;

namespace {

// Each value is one way Answer spoils the reply. A fault is drawn as Pick(kFaultCount) and cast
// straight to Fault, so kFaultCount must equal the number of enumerators and kFaultNames must
// follow the same order.
enum class Fault {
    None,
    DamagedCrc,
    SplitBelowIdleGap,
    SplitAboveIdleGap,
    LateReply,
    ExtraCopy,
    NoiseBefore,
    CutShort,
    ExceptionReply,
    NoReply,
    WriteEchoInstead,
    LineLost,
};
constexpr int kFaultCount = 12;

// Indexed by a Fault's integer value, both for complaints and for the closing tally.
const char *const kFaultNames[kFaultCount] = {
    "none",       "damaged CRC", "split < idle gap", "split > idle gap",
    "late reply", "extra copy",  "noise first",      "cut short",
    "exception",  "no reply",    "write echo",       "line lost"};

// Members are declared in the order the constructor needs them: m_slave is built on m_model, which
// is declared before it, and the timeline is made from the fixture after the port is opened.
class Soak {
public:
    // The port is opened before the timeline is built, because the timeline takes the window's
    // connection object and both timers. The respond hook ignores its two numeric arguments and
    // passes only the frame to Answer.
    explicit Soak(uint32_t seed)
        : m_random(seed)
        , m_slave(m_model)
        , m_requests(AllRequests())
    {
        OpenFirstPort(m_fixture);
        frmMain &window = m_fixture.window();
        m_timeline =
            std::make_unique<ScanTimeline>(m_fixture.serial, m_fixture.clock, *window.oComm(),
                                           *window.timerPCComm(), *window.Timer1());
        m_timeline->respond = [this](int32_t, int32_t, const QByteArray &frame) { Answer(frame); };
    }

    // One exchange; false when a control shows something it may not.
    bool Exchange()
    {
        // Request and fault come from the one seeded engine, so a run with the same seed draws the
        // same sequence.
        const Request &request = m_requests[Pick(m_requests.size())];
        m_fault = static_cast<Fault>(Pick(kFaultCount));
        ++m_faultCounts[static_cast<int>(m_fault)];
        // Both check boxes are set from the request before the click, because the handler and the
        // later check both depend on them.
        m_fixture.find<QCheckBox>("temp_High")->setChecked(request.hundredths);
        m_fixture.find<QCheckBox>("H_RES")->setChecked(request.wide);
        // Only write requests name a box, so read requests leave every edit as it was.
        if (!request.writeBox.isEmpty())
            m_fixture.box(request.writeBox.toLatin1().constData())->setText(WriteText(request));
        m_timeline->run([&] { m_fixture.button(request.button.toLatin1().constData())->click(); });
        // The state the click's handler left is the baseline that WrongControls compares later
        // control values against.
        const Snapshot blanked = Take(m_fixture.window());
        // Answer's latest arrival is at most 40 + 1500 = 1540 after the clock reading it sees (a
        // late reply), well inside this advance.
        m_timeline->advance(3500);
        const bool lineOk = RecoverLostLine();
        // The double logs every call; keep that log out of the memory figures
        // (its record of written bytes stays: the timeline reads it).
        m_fixture.serial.calls.clear();
        m_fixture.serial.writeTimeoutsDuringWrite.clear();
        // CheckControls is called even when lineOk is already false, so control complaints are
        // still recorded.
        return CheckControls(request, blanked) && lineOk;
    }

    void ClearMonitor() { m_fixture.window().Command23_Click(); }
    const std::array<int, kFaultCount> &FaultCounts() const { return m_faultCounts; }
    QStringList Complaints() const { return m_complaints; }

private:
    // Uniform over 0 to count - 1 inclusive; count must be at least 1.
    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }
    uint32_t Between(uint32_t low, uint32_t high)
    {
        return std::uniform_int_distribution<uint32_t>(low, high)(m_random);
    }

    // Offset writes get a signed two-decimal text in -5.00..5.00: for example, 730 gives (730 -
    // 500) / 100.0, which is "2.30". Other writes get a whole number from 3000 to 4500.
    QString WriteText(const Request &request)
    {
        if (request.offsetWrite)
            return QString::number((static_cast<int>(Between(0, 1000)) - 500) / 100.0, 'f', 2);
        return QString::number(Between(3000, 4500));
    }

    // The module's answer to `request`, spoiled by this exchange's fault.
    void Answer(const QByteArray &request)
    {
        // The simulated slave handles the frame exactly as written. Any outcome other than a reply
        // schedules nothing, whatever fault was drawn.
        const Sim::SlaveOutcome outcome = m_slave.handle(request);
        if (outcome.kind != Sim::SlaveOutcome::Kind::Reply)
            return;
        const QByteArray reply = outcome.reply;
        // Every arrival is measured from a base 5 to 40 after the current virtual time.
        uint32_t at = m_fixture.clock.now + Between(5, 40);
        switch (m_fault) {
        case Fault::None:
            Arrive(at, reply);
            break;
        case Fault::DamagedCrc: {
            QByteArray damaged = reply;
            // Flips one random bit of the last byte, so the frame's check value no longer matches.
            damaged[damaged.size() - 1] = static_cast<char>(damaged.back() ^ (1 << Pick(8)));
            Arrive(at, damaged);
            break;
        }
        case Fault::SplitBelowIdleGap:
        case Fault::SplitAboveIdleGap: {
            // cut lies in 1..size - 1, so neither part is empty. For example, an 8-byte reply with
            // Pick = 3 sends 4 bytes and then 4.
            const int cut = 1 + Pick(reply.size() - 1);
            Arrive(at, reply.left(cut));
            const bool below = m_fault == Fault::SplitBelowIdleGap;
            // The gap before the second part is 1–50 or 160–900. The two ranges never overlap, and
            // that is the difference between the two fault kinds.
            Arrive(at + (below ? Between(1, 50) : Between(160, 900)), reply.mid(cut));
            break;
        }
        case Fault::LateReply:
            Arrive(at + Between(400, 1500), reply);
            break;
        case Fault::ExtraCopy:
            Arrive(at, reply);
            // The duplicate may land at the same instant or up to 800 later.
            Arrive(at + Between(0, 800), reply);
            break;
        case Fault::NoiseBefore: {
            QByteArray noise;
            // Sends 1 to 5 random bytes before the real reply.
            for (int i = 1 + Pick(5); i > 0; --i)
                noise.append(static_cast<char>(Pick(256)));
            Arrive(at, noise);
            Arrive(at + Between(0, 600), reply);
            break;
        }
        case Fault::CutShort:
            // Keeps 1 to size - 1 bytes, so the reply is never empty and never whole.
            Arrive(at, reply.left(1 + Pick(reply.size() - 1)));
            break;
        case Fault::ExceptionReply:
            // The exception reply is built from the request, not from the normal reply.
            Arrive(at, Sim::exceptionReply(request, Sim::ExceptionCode::IllegalDataAddress));
            break;
        case Fault::NoReply:
            break;
        case Fault::WriteEchoInstead:
            // A fixed frame replaces the reply, whatever was asked.
            Arrive(at, QByteArray::fromHex("010602580F6E8DBD"));
            break;
        case Fault::LineLost:
            // Half of the time part of the reply comes first. 1 + Pick(size) ranges over 1..size,
            // so the whole reply may arrive before the line fails.
            if (Pick(2))
                Arrive(at, reply.left(1 + Pick(reply.size())));
            // 0 to 200 after the base, reads on the double start failing with kSioLineLost.
            // RecoverLostLine removes the failure again.
            m_timeline->at(at + Between(0, 200), [this] {
                m_fixture.serial.failures[QStringLiteral("sio_read")] = kSioLineLost;
            });
            break;
        }
    }

    void Arrive(uint32_t at, const QByteArray &bytes)
    {
        // bytes is captured by value, so the scheduled lambda keeps its own copy until it runs and
        // appends it to the double's pending reads.
        m_timeline->at(at, [this, bytes] { m_fixture.serial.pendingReads.push_back(bytes); });
    }

    // A lost line shows its notice once; the technician opens the port again.
    bool RecoverLostLine()
    {
        // Delivers queued meta-calls first, so notices posted through queued connections are
        // counted in this exchange and not the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        const int notices = static_cast<int>(m_fixture.messages.size());
        // Cleared every exchange, so one exchange's notice cannot be counted against another.
        m_fixture.messages.clear();
        if (m_fault != Fault::LineLost)
            return Expect(notices == 0, QStringLiteral("a notice without a lost line"));
        // Removed before the reopen click, so the injected read failure does not carry into the
        // reopened port or later exchanges.
        m_fixture.serial.failures.erase(QStringLiteral("sio_read"));
        m_timeline->run([this] { m_fixture.button("cmdOpenPort")->click(); });
        return Expect(notices == 1 && m_fixture.window().oComm()->PortOpen(),
                      QStringLiteral("%1 notices of the lost line").arg(notices));
    }

    bool CheckControls(const Request &request, const Snapshot &blanked)
    {
        // A register the model lacks reads as 0 in the comparison.
        const QStringList wrong =
            WrongControls(request, blanked, m_fixture.window(),
                          [this](uint16_t address) { return m_model.read(address).value_or(0); });
        // Each wrong control becomes one complaint tagged with the fault's name.
        for (const QString &complaint : wrong)
            Expect(false, complaint + QStringLiteral(" with fault ") +
                              QLatin1String(kFaultNames[static_cast<int>(m_fault)]));
        return wrong.isEmpty();
    }

    bool Expect(bool condition, const QString &complaint)
    {
        // At most 20 complaints are stored, however many exchanges fail. The return value still
        // reports every failure.
        if (!condition && m_complaints.size() < 20)
            m_complaints << complaint;
        return condition;
    }

    std::mt19937 m_random;
    Sim::ModuleRegisters m_model;
    Sim::ModbusSlave m_slave;
    QList<Request> m_requests;
    WindowFixture m_fixture;
    std::unique_ptr<ScanTimeline> m_timeline;
    Fault m_fault = Fault::None;
    // Tally of faults drawn, indexed by Fault value and zero-initialised.
    std::array<int, kFaultCount> m_faultCounts{};
    QStringList m_complaints;
};

} // namespace

// Runs before any Soak exists, so the window fixture uses the temporary settings from the first
// exchange. The test stops here if the directory could not be made.
void tst_Soak::initTestCase()
{
    QVERIFY(m_config.isValid());
    WindowFixture::UsePrivateSettings(m_config);
}

void tst_Soak::exchangesUnderRandomFaults()
{
    // A fixed seed, logged so that a failure can be rerun with the same exchanges.
    constexpr uint32_t kSeed = 20260610;
    constexpr int kExchanges = 10000;
    qInfo("soak: seed %u", kSeed);
    Soak soak(kSeed);
    int wrong = 0;
    // Growth is measured from exchange 1000 onward, leaving the first thousand out of the figure.
    long rssAt1000 = 0;
    size_t heapAt1000 = 0;
    for (int i = 1; i <= kExchanges; ++i) {
        // Counts exchanges, not controls: an exchange with several wrong controls adds 1.
        wrong += soak.Exchange() ? 0 : 1;
        // The monitor keeps every frame until cleared, as a technician would.
        if (i % 100 == 0)
            soak.ClearMonitor();
        if (i == 1000) {
            rssAt1000 = ResidentKilobytes();
            heapAt1000 = HeapInUse();
        }
    }
    const long rssAtEnd = ResidentKilobytes();
    const size_t heapAtEnd = HeapInUse();
    qInfo("soak: %d exchanges, %d wrong values, 0 crashes", kExchanges, wrong);
    qInfo("soak: resident memory %ld kB after 1000, %ld kB after %d (%+ld kB)", rssAt1000, rssAtEnd,
          kExchanges, rssAtEnd - rssAt1000);
    // Heap figures are bytes shown in kB. The difference is taken in long long, so a shrinking
    // heap prints as a negative value and does not wrap as size_t would.
    qInfo("soak: heap in use %zu kB after 1000, %zu kB after %d (%+lld kB)", heapAt1000 / 1024,
          heapAtEnd / 1024, kExchanges,
          (static_cast<long long>(heapAtEnd) - static_cast<long long>(heapAt1000)) / 1024);
    QStringList faults;
    for (int f = 0; f < kFaultCount; ++f)
        faults << QStringLiteral("%1 %2")
                      .arg(QLatin1String(kFaultNames[f]))
                      .arg(soak.FaultCounts()[f]);
    qInfo("soak: faults drawn: %s", qPrintable(faults.join(QStringLiteral(", "))));
    for (const QString &complaint : soak.Complaints())
        qWarning("%s", qPrintable(complaint));
    // Only wrong values fail the test; memory figures and fault tallies are logged, not checked.
    QCOMPARE(wrong, 0);
}

QTEST_MAIN(tst_Soak)
#include "tst_soak.moc"
