// The reply path of the console: bursts of any content, cut at any points
// and spaced by any gaps in virtual time, reach the real connection and the
// real main window (offscreen) over the serial double, under every
// pending-request code and after any button. Properties: nothing crashes or
// trips a sanitizer, and every box and list ends up exactly as in a second
// window that only blanked its controls and was handed, cleanly and in the
// same order, the frames that passed the CRC.
#include "fuzzsupport.h"
#include "protocol/module1.h"
#include "scantimeline.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace {

// What happened in the fuzzed window, in order, to be done again in the
// reference window. The reference keeps its port after LineLost, for the
// frames taken before the loss; its requests fail from then on, as the
// fuzzed window's do, so no later request counts as sent.
struct Step {
    enum Kind { Click, SetCode, Decode, LineLost } kind;
    int index = 0;    // button (Click), code (SetCode)
    QByteArray frame; // Decode
};

constexpr int kMonitorBlocksKept = 2000;

std::vector<int32_t> AllCodes()
{
    std::vector<int32_t> codes = {std::numeric_limits<int32_t>::min(), -2, -1,
                                  std::numeric_limits<int32_t>::max()};
    for (int32_t code = 0; code <= 70; ++code)
        codes.push_back(code);
    return codes;
}

// The buttons a user may press on a device group: everything but the port
// controls, the auto-detect button, continuous monitoring's frame and the
// calibration, whose dialog runs its own sequence of requests (and whose
// boxes are not the window's).
QList<QPushButton *> GroupButtons(frmMain &window)
{
    const QStringList notGroups = {"cmdOpenPort", "cmdClosePort", "Command1",
                                   "cmdMonitor",  "cmdTrend",     "cmdCalibrate"};
    QList<QPushButton *> buttons;
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        const QString name = button->objectName();
        if (!notGroups.contains(name) && !name.isEmpty())
            buttons << button;
    }
    std::sort(buttons.begin(), buttons.end(),
              [](QPushButton *a, QPushButton *b) { return a->objectName() < b->objectName(); });
    return buttons;
}

class ReplyRig {
public:
    ReplyRig()
    {
        m_fuzzed.serial.keepCalls = false;
        m_reference.serial.keepCalls = false;
        OpenFirstPort(m_fuzzed);
        OpenFirstPort(m_reference);
        m_buttons = GroupButtons(m_fuzzed.window());
        m_referenceButtons = GroupButtons(m_reference.window());
        FUZZ_CHECK(m_buttons.size() == m_referenceButtons.size() && !m_buttons.isEmpty());
        PairControls();
        // The reference's traffic monitor is never compared: kept quiet, it
        // lays out no text.
        m_reference.window().AllowMonitor = false;
        frmMain &window = m_fuzzed.window();
        QObject::connect(window.oComm(), &cComm::OnComm, &window, [this] { m_onComm = true; });
        QObject::connect(window.oComm(), &cComm::OnLineLost, &window, [this] {
            m_steps.push_back({Step::LineLost, 0, {}});
        });
        // Runs after the window's own handler: notes each frame it took.
        QObject::connect(window.Timer1(), &QTimer::timeout, &window, [this] { NoteTakenFrame(); });
    }

    void Run(FuzzInput &input)
    {
        Reset();
        SetChecks(input.next());
        uint64_t at = m_now;
        while (!input.atEnd())
            Schedule(input, at);
        RunUntilQuiet(at + 1000);
        Replay();
        Compare();
    }

private:
    struct Event {
        uint64_t at;
        std::function<void()> run;
    };

    void Reset()
    {
        for (WindowFixture *fixture : {&m_fuzzed, &m_reference}) {
            frmMain &window = fixture->window();
            fixture->serial.pendingReads.clear();
            fixture->serial.failures.erase(QStringLiteral("sio_read"));
            fixture->serial.failures.erase(QStringLiteral("sio_write"));
            if (!window.oComm()->PortOpen())
                fixture->button("cmdOpenPort")->click();
            window.oComm()->GetData();
            window.Timer1()->stop();
            window.SetPendingCmd(0);
            fixture->serial.written.clear();
            fixture->serial.writeTimeoutsDuringWrite.clear();
            fixture->messages.clear();
        }
        // Nothing reads the traffic monitor back, so what an input leaves in it
        // changes no later outcome; clearing it lays out the whole document,
        // so it is cleared only once it has grown long.
        QPlainTextEdit *monitor = m_fuzzed.window().txtMonitor();
        if (monitor->blockCount() > kMonitorBlocksKept)
            m_fuzzed.window().Command23_Click();
        // Line-lost notices are queued; deliver them now, timers untouched.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        m_events.clear();
        m_steps.clear();
        m_timer1Due.reset();
    }

    void SetChecks(uint8_t flags)
    {
        for (WindowFixture *fixture : {&m_fuzzed, &m_reference}) {
            fixture->find<QCheckBox>("temp_High")->setChecked(flags & 1);
            fixture->find<QCheckBox>("H_RES")->setChecked(flags & 2);
        }
    }

    // One operation of the input: a piece of reply bytes after a gap, a
    // button, a pending code, or the line lost after the bytes queued so far.
    void Schedule(FuzzInput &input, uint64_t &at)
    {
        const uint8_t op = input.next();
        switch (op & 3) {
        case 0:
            ScheduleBytes(op, input, at);
            break;
        case 1: {
            const int index = input.next() % m_buttons.size();
            m_events.push_back({at, [this, index] {
                                    m_steps.push_back({Step::Click, index, {}});
                                    m_buttons[index]->click();
                                }});
            break;
        }
        case 2: {
            static const std::vector<int32_t> codes = AllCodes();
            const int index = input.next() % static_cast<int>(codes.size());
            m_events.push_back({at, [this, index] {
                                    m_steps.push_back({Step::SetCode, codes[index], {}});
                                    m_fuzzed.window().SetPendingCmd(codes[index]);
                                }});
            break;
        }
        default:
            m_events.push_back({at, [this] {
                                    m_fuzzed.serial.failures[QStringLiteral("sio_read")] =
                                        kSioLineLost;
                                }});
            break;
        }
    }

    // Bits of `op`: 2 seals the bytes with their CRC, 3 makes them the data
    // of station 1's read reply, 4 sends the result in two pieces.
    void ScheduleBytes(uint8_t op, FuzzInput &input, uint64_t &at)
    {
        at += 2u * input.next();
        QByteArray bytes = input.take(input.next() & 0x3F);
        if (op & 8)
            bytes = QByteArray::fromHex("0103") + QByteArray(1, static_cast<char>(bytes.size())) +
                    bytes;
        if (op & 4)
            bytes = Module1::WithCRC(bytes);
        QList<QByteArray> pieces = {bytes};
        uint64_t secondAt = at;
        if ((op & 16) && bytes.size() > 1) {
            const int cut = 1 + input.next() % (bytes.size() - 1);
            pieces = {bytes.left(cut), bytes.mid(cut)};
            secondAt = at + 2u * input.next();
        }
        m_events.push_back({at, [this, first = pieces.first()] { Queue(first); }});
        if (pieces.size() > 1) {
            m_events.push_back({secondAt, [this, second = pieces.last()] { Queue(second); }});
            at = secondAt;
        }
    }

    void Queue(const QByteArray &bytes)
    {
        if (!bytes.isEmpty())
            m_fuzzed.serial.pendingReads.push_back(bytes);
    }

    void NoteTakenFrame()
    {
        frmMain &window = m_fuzzed.window();
        const QByteArray frame = window.RecvBuf;
        window.RecvBuf.clear();
        if (frame.size() >= 3 && frame.size() <= std::numeric_limits<int16_t>::max() &&
            Module1::CheckFrameCRC(frame, static_cast<int16_t>(frame.size())))
            m_steps.push_back({Step::Decode, 0, frame});
    }

    // Virtual time: actions, then the 50 ms poll, then the reply timer, in
    // that order when due in the same millisecond.
    void RunUntilQuiet(uint64_t end)
    {
        std::stable_sort(m_events.begin(), m_events.end(),
                         [](const Event &a, const Event &b) { return a.at < b.at; });
        size_t nextEvent = 0;
        frmMain &window = m_fuzzed.window();
        while (true) {
            uint64_t next = std::numeric_limits<uint64_t>::max();
            if (nextEvent < m_events.size())
                next = m_events[nextEvent].at;
            if (window.timerPCComm()->isActive())
                next = std::min(next, m_pollDue);
            if (m_timer1Due)
                next = std::min(next, *m_timer1Due);
            // By `end` every reply delay has run out; a reply timer still
            // ticking then is one that a code of -1 leaves to the scanner,
            // which re-arms itself and would tick for ever.
            if (next > end && nextEvent >= m_events.size())
                break;
            SetNow(std::max(next, m_now));
            m_onComm = false;
            if (nextEvent < m_events.size() && m_events[nextEvent].at <= m_now) {
                m_events[nextEvent++].run();
            } else if (window.timerPCComm()->isActive() && m_pollDue <= m_now) {
                m_pollDue = m_now + 50;
                window.oComm()->PollTick();
            } else if (m_timer1Due && *m_timer1Due <= m_now) {
                m_timer1Due.reset();
                FireTimeout(*window.Timer1());
            }
            if (!window.Timer1()->isActive())
                m_timer1Due.reset();
            else if (m_onComm || !m_timer1Due)
                m_timer1Due = m_now + static_cast<uint64_t>(window.Timer1()->interval());
            if (m_pollDue < m_now)
                m_pollDue = m_now + 50;
        }
    }

    void SetNow(uint64_t now)
    {
        m_now = now;
        // The tick count wraps like the system's.
        m_fuzzed.clock.now = static_cast<uint32_t>(now);
    }

    void Replay()
    {
        frmMain &window = m_reference.window();
        for (const Step &step : m_steps) {
            switch (step.kind) {
            case Step::Click:
                m_referenceButtons[step.index]->click();
                break;
            case Step::SetCode:
                window.SetPendingCmd(step.index);
                break;
            case Step::Decode:
                DeliverReply(m_reference, step.frame);
                break;
            case Step::LineLost:
                m_reference.serial.failures[QStringLiteral("sio_write")] = 0;
                break;
            }
        }
    }

    void Compare()
    {
        for (const auto &[box, twin] : m_boxes) {
            FUZZ_CHECK(box->text() == twin->text());
            FUZZ_CHECK(box->palette().color(QPalette::Text) ==
                       twin->palette().color(QPalette::Text));
        }
        for (const auto &[list, twin] : m_lists)
            FUZZ_CHECK(list->currentIndex() == twin->currentIndex());
    }

    // Every named box and list of the fuzzed window with its twin in the
    // reference, looked up once: the windows live as long as the rig.
    void PairControls()
    {
        frmMain &fuzzed = m_fuzzed.window();
        for (QLineEdit *box : fuzzed.findChildren<QLineEdit *>()) {
            if (box->objectName().isEmpty())
                continue;
            QLineEdit *twin = m_reference.box(box->objectName().toLatin1().constData());
            FUZZ_CHECK(twin != nullptr);
            m_boxes.emplace_back(box, twin);
        }
        for (QComboBox *list : fuzzed.findChildren<QComboBox *>()) {
            QComboBox *twin = m_reference.list(list->objectName().toLatin1().constData());
            FUZZ_CHECK(twin != nullptr);
            m_lists.emplace_back(list, twin);
        }
    }

    WindowFixture m_fuzzed;
    WindowFixture m_reference;
    std::vector<std::pair<QLineEdit *, QLineEdit *>> m_boxes;
    std::vector<std::pair<QComboBox *, QComboBox *>> m_lists;
    QList<QPushButton *> m_buttons;
    QList<QPushButton *> m_referenceButtons;
    std::vector<Event> m_events;
    std::vector<Step> m_steps;
    uint64_t m_now = 0;
    uint64_t m_pollDue = 50;
    std::optional<uint64_t> m_timer1Due;
    bool m_onComm = false;
};

ReplyRig *g_rig = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(*argc, *argv);
    // In TMPDIR, which scripts/fuzz points at memory and removes afterwards.
    static QTemporaryDir settings;
    WindowFixture::UsePrivateSettings(settings);
    static ReplyRig rig;
    g_rig = &rig;
    // The windows have read their settings. From now on the settings folder
    // lies under a plain file and cannot be made: opening the port again
    // after a lost line, as the rig does for about every second input, then
    // fails to store the port at once instead of writing a settings file
    // twice, and nothing on the reply path reads it.
    QFile blocker(settings.filePath(QStringLiteral("not-a-folder")));
    FUZZ_CHECK(blocker.open(QIODevice::WriteOnly));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker.fileName() + QStringLiteral("/config")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 2048)
        return 0;
    FuzzInput input(data, size);
    g_rig->Run(input);
    return 0;
}
