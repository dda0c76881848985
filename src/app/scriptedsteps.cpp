/*
 * Runs a semicolon-separated list of UI steps against the visible top-level widget named frmMain,
 * and appends one line per fact to an output file. A 50 ms timer calls Poll. Poll first waits up
 * to a minute for the window, then runs steps back to back until one starts a wait, one fails, or
 * the list ends. A wait is either a clock deadline (wait) or a widget text watched through a
 * QPointer with a 30 s deadline (waitfor); CurrentWait decides each poll whether it is still
 * going. Finish writes "end N", closes the window if it is visible and emits finished, which
 * StartFromArguments ties to QApplication::exit.
 */
#include "scriptedsteps.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTextEdit>

namespace {

constexpr int kPollMs = 50;
// 60000 / 50 gives 1200 polls, so the window has about one minute to appear.
constexpr int kWindowWaitPolls = 60000 / kPollMs;
const QString kMainWindow = QStringLiteral("frmMain");

ScriptedSteps::Clock MonotonicClock()
{
    QElapsedTimer timer;
    timer.start();
    // The lambda holds its own copy of the started timer, so each call measures from the moment
    // this ran.
    return [timer] { return timer.elapsed(); };
}

QString ArgumentAfter(const QStringList &arguments, const QString &option)
{
    const qsizetype at = arguments.indexOf(option);
    // An option that is absent, or that is the last argument, yields an empty string, which the
    // caller reports as an error.
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

QString TextOf(const QWidget *widget)
{
    if (const auto *box = qobject_cast<const QLineEdit *>(widget))
        return box->text();
    if (const auto *list = qobject_cast<const QComboBox *>(widget))
        return list->currentText();
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (const auto *frame = qobject_cast<const QGroupBox *>(widget))
        return frame->title();
    if (const auto *edit = qobject_cast<const QTextEdit *>(widget))
        return edit->toPlainText();
    // Any other widget type falls back to its window title.
    return widget->windowTitle();
}

// Characters of `text` that the widget's font cannot draw.
int MissingGlyphs(const QWidget *widget, const QString &text)
{
    const QFontMetrics metrics(widget->font());
    int missing = 0;
    for (const uint character : text.toUcs4()) {
        // Spaces and control characters are not counted, so "25.1 °C" is checked only for its
        // visible characters.
        if (character > 0x20 && !metrics.inFontUcs4(character))
            ++missing;
    }
    return missing;
}

} // namespace

bool ScriptedSteps::StartFromArguments(const QStringList &arguments, QString &error)
{
    // Without --steps nothing is started, and startup continues normally.
    if (!arguments.contains(QStringLiteral("--steps")))
        return true;
    const QString steps = ArgumentAfter(arguments, QStringLiteral("--steps"));
    const QString output = ArgumentAfter(arguments, QStringLiteral("--steps-output"));
    if (steps.isEmpty() || output.isEmpty()) {
        error = QStringLiteral("--steps needs a list of steps and --steps-output FILE");
        return false;
    }
    QFile file(output);
    // Truncate empties the output at start; Write later only appends to it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("cannot write %1: %2").arg(output, file.errorString());
        return false;
    }
    QStringList list;
    // The list is split on ';' and each part trimmed, with empty parts dropped: "click a; ;print
    // b" gives two steps.
    for (const QString &step : steps.split(QLatin1Char(';'))) {
        if (!step.trimmed().isEmpty())
            list << step.trimmed();
    }
    // The constructor parents the runner to qApp, which therefore owns it.
    auto *runner = new ScriptedSteps(list, output);
    connect(runner, &ScriptedSteps::finished, qApp,
            [](int exitCode) { QApplication::exit(exitCode); });
    return true;
}

ScriptedSteps::ScriptedSteps(QStringList steps, QString outputPath, Clock clock)
    : QObject(qApp)
    , m_steps(std::move(steps))
    , m_outputPath(std::move(outputPath))
    , m_clock(clock ? std::move(clock) : MonotonicClock())
{
    connect(&m_timer, &QTimer::timeout, this, &ScriptedSteps::Poll);
    m_timer.start(kPollMs);
}

void ScriptedSteps::Poll()
{
    if (!m_window) {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // If several visible top-level widgets carry the name, the last one listed is taken.
            if (widget->objectName() == kMainWindow && widget->isVisible())
                m_window = widget;
        }
        if (!m_window) {
            // After 1200 polls without the window, Finish writes "the main window did not show"
            // and exits with 3.
            if (++m_startPolls > kWindowWaitPolls)
                Finish(kFailed);
            return;
        }
        Write(QStringLiteral("window=%1").arg(m_window->windowTitle()));
    }
    for (;;) {
        const WaitState wait = CurrentWait();
        if (wait == WaitState::Going)
            return;
        if (wait == WaitState::Failed) {
            Finish(kFailed);
            return;
        }
        if (m_next >= m_steps.size()) {
            Finish(0);
            return;
        }
        // m_next advances before the step runs, so a step is never run twice.
        if (!RunStep(m_steps.at(m_next++))) {
            Finish(kFailed);
            return;
        }
    }
}

ScriptedSteps::WaitState ScriptedSteps::CurrentWait()
{
    const qint64 now = m_clock();
    if (now < m_waitUntilMs)
        return WaitState::Going;
    // When no waitfor is pending, a passed clock deadline (or none) ends the wait.
    if (!m_awaited)
        return WaitState::Over;
    const AwaitedText &awaited = *m_awaited;
    // The QPointer turns null if the widget is deleted while awaited.
    if (!awaited.widget) {
        Write(QStringLiteral("error: %1 went away while awaited").arg(awaited.name));
        return WaitState::Failed;
    }
    const QString shown = TextOf(awaited.widget);
    // With a TEXT the match must be exact; without one, any non-empty text ends the wait.
    if (awaited.text ? shown == *awaited.text : !shown.isEmpty()) {
        m_awaited.reset();
        return WaitState::Over;
    }
    if (now < awaited.deadlineMs)
        return WaitState::Going;
    const QString wanted =
        awaited.text ? QStringLiteral("\"%1\"").arg(*awaited.text) : QStringLiteral("any text");
    Write(QStringLiteral("error: waited %1 ms for %2 to show %3; it shows \"%4\"")
              .arg(kWaitForDeadlineMs)
              .arg(awaited.name, wanted, shown));
    return WaitState::Failed;
}

bool ScriptedSteps::RunStep(const QString &step)
{
    // Steps arrive trimmed and non-empty, so words always has a first entry.
    const QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString &verb = words.first();
    const QStringList names = words.mid(1);
    QString error;
    if (verb == QStringLiteral("wait") && names.size() == 1) {
        // A non-numeric MS converts to 0, which ends the wait at once.
        m_waitUntilMs = m_clock() + names.first().toInt();
        return true;
    }
    if (verb == QStringLiteral("waitfor") && !names.isEmpty()) {
        // waitfor reparses the whole step, so spaces inside TEXT survive where the split above
        // would lose them.
        if (!StartWaitFor(step, error))
            Write(QStringLiteral("error: %1").arg(error));
        return error.isEmpty();
    }
    if (verb == QStringLiteral("close") && names.isEmpty()) {
        Write(QStringLiteral("closed"));
        m_window->close();
        return true;
    }
    if ((verb == QStringLiteral("print") || verb == QStringLiteral("glyphs")) && !names.isEmpty()) {
        for (const QString &name : names) {
            const QWidget *widget = Find(name, error);
            // Names printed before a missing one stay in the file, and the error stops the rest.
            if (!widget)
                break;
            if (verb == QStringLiteral("print"))
                Write(QStringLiteral("%1=%2").arg(name, TextOf(widget)));
            else
                Write(QStringLiteral("%1:font=%2 missing=%3")
                          .arg(name, QFontInfo(widget->font()).family())
                          .arg(MissingGlyphs(widget, TextOf(widget))));
        }
    } else if (verb == QStringLiteral("click") && names.size() == 1) {
        if (auto *button = qobject_cast<QAbstractButton *>(Find(names.first(), error)))
            button->click();
        else if (error.isEmpty())
            error = QStringLiteral("%1 is not a button").arg(names.first());
    } else if ((verb == QStringLiteral("select") || verb == QStringLiteral("set")) &&
               names.size() >= 2) {
        // The words after NAME are rejoined with single spaces, so "set box a  b" types "a b".
        const QString text = QStringList(names.mid(1)).join(QLatin1Char(' '));
        QWidget *widget = Find(names.first(), error);
        // select applies only to a list and set only to a box; "set ComboPort COM1" fails with
        // "cannot take".
        if (auto *list = qobject_cast<QComboBox *>(widget);
            list && verb == QStringLiteral("select")) {
            // findText matches exact, case-sensitive text by default.
            const int index = list->findText(text);
            if (index < 0)
                error = QStringLiteral("%1 does not list %2").arg(names.first(), text);
            else
                list->setCurrentIndex(index);
        } else if (auto *box = qobject_cast<QLineEdit *>(widget);
                   box && verb == QStringLiteral("set")) {
            box->setText(text);
        } else if (error.isEmpty()) {
            error = QStringLiteral("%1 cannot take \"%2\"").arg(names.first(), verb);
        }
    } else {
        error = QStringLiteral("unknown step \"%1\"").arg(step);
    }
    if (!error.isEmpty())
        Write(QStringLiteral("error: %1").arg(error));
    return error.isEmpty();
}

bool ScriptedSteps::StartWaitFor(const QString &step, QString &error)
{
    // TEXT is all after the one space that ends NAME, inner spaces kept.
    static const QRegularExpression pattern(QStringLiteral("^waitfor +(\\S+)(?: (.*))?$"));
    const QRegularExpressionMatch match = pattern.match(step);
    AwaitedText awaited;
    awaited.name = match.captured(1);
    awaited.widget = Find(awaited.name, error);
    if (!awaited.widget)
        return false;
    if (match.hasCaptured(2))
        awaited.text = match.captured(2);
    awaited.deadlineMs = m_clock() + kWaitForDeadlineMs;
    m_awaited = std::move(awaited);
    return true;
}

QWidget *ScriptedSteps::Find(const QString &name, QString &error) const
{
    // findChild searches children only, so the window itself is matched by name here.
    if (name == kMainWindow)
        return m_window;
    // Steps run only after Poll has found the window, so m_window is set here.
    auto *widget = m_window->findChild<QWidget *>(name);
    if (!widget)
        error = QStringLiteral("the window has no %1").arg(name);
    return widget;
}

void ScriptedSteps::Write(const QString &line)
{
    QFile file(m_outputPath);
    // Each line opens, appends and closes the file, so it is on disk before the next step runs; a
    // failed open drops the line.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

void ScriptedSteps::Finish(int exitCode)
{
    m_timer.stop();
    if (exitCode != 0 && !m_window)
        Write(QStringLiteral("error: the main window did not show"));
    Write(QStringLiteral("end %1").arg(exitCode));
    if (m_window && m_window->isVisible())
        m_window->close();
    // Through the connection made in StartFromArguments, this ends the application with exitCode.
    emit finished(exitCode);
}
