#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class QWidget;

// Steps the console runs by itself when started with
//   --steps "select ComboPort COM11; click cmdOpenPort; click Command8; waitfor CH1 25.1"
//   --steps-output FILE
// so that the built program can be checked where no test framework reaches
// it (under Wine, from an installed package). The steps start once the main
// window shows; each writes what it saw to FILE (UTF-8, one line per fact)
// and the console ends with 0 after the last step, or 3 at the first step
// that cannot be done ("error: ..." in FILE). Steps:
//   select NAME TEXT   choose TEXT in the list NAME
//   set NAME TEXT      type TEXT into the box NAME
//   click NAME         click the button NAME
//   wait MS            let the window work for MS milliseconds (to await
//                      a text, waitfor is the step)
//   waitfor NAME       let the window work until NAME's text (as print
//                      shows it) is not empty; a box blanked for a reply
//                      shows " ", so a reply is awaited by its value
//   waitfor NAME TEXT  ... until NAME's text is TEXT (all of the step after
//                      the space that ends NAME); after kWaitForDeadlineMs
//                      (30 s) the steps fail with "error: waited ..." naming
//                      what NAME showed
//   print NAME...      "NAME=text" of boxes, lists, labels, buttons, frames
//   glyphs NAME...     "NAME:font=FAMILY missing=N": the font a caption is
//                      drawn with, and how many of its characters it lacks
//   close              close the main window as the user would
class ScriptedSteps : public QObject {
    Q_OBJECT

public:
    static constexpr int kFailed = 3;
    // How long a waitfor step waits before the steps fail: far more than a
    // reply takes on a loaded machine, so it is reached only when the text
    // never comes.
    static constexpr qint64 kWaitForDeadlineMs = 30000;
    using Clock = std::function<qint64()>; // milliseconds, never going back

    // Nothing when the arguments ask for no steps; else an object that runs
    // them (owned by the application, which ends with their exit code) or
    // an error text.
    static bool StartFromArguments(const QStringList &arguments, QString &error);

    // Owned by the application; `clock` times wait and waitfor (the system's
    // monotonic clock when empty).
    ScriptedSteps(QStringList steps, QString outputPath, Clock clock = {});

signals:
    // After the last step (0) or at the first that cannot be done (kFailed).
    void finished(int exitCode);

private:
    struct AwaitedText {
        QPointer<QWidget> widget;
        QString name;
        std::optional<QString> text; // none: any text but the empty one
        qint64 deadlineMs = 0;
    };

    enum class WaitState { Over, Going, Failed };

    void Poll();
    // Where a wait or waitfor step stands; writes the error when it failed.
    WaitState CurrentWait();
    bool RunStep(const QString &step);
    bool StartWaitFor(const QString &step, QString &error);
    QWidget *Find(const QString &name, QString &error) const;
    void Write(const QString &line);
    void Finish(int exitCode);

    QStringList m_steps;
    QString m_outputPath;
    QWidget *m_window = nullptr;
    QTimer m_timer;
    Clock m_clock;
    qint64 m_waitUntilMs = 0;
    std::optional<AwaitedText> m_awaited;
    int m_next = 0;
    int m_startPolls = 0;
};
