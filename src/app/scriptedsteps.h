#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QWidget;

// Steps the console runs by itself when started with
//   --steps "select ComboPort COM11; click cmdOpenPort; wait 800; print CH1"
//   --steps-output FILE
// so that the built program can be checked where no test framework reaches
// it (under Wine, from an installed package). The steps start once the main
// window shows; each writes what it saw to FILE (UTF-8, one line per fact)
// and the console ends with 0 after the last step, or 3 at the first step
// that cannot be done ("error: ..." in FILE). Steps:
//   select NAME TEXT   choose TEXT in the list NAME
//   set NAME TEXT      type TEXT into the box NAME
//   click NAME         click the button NAME
//   wait MS            let the window work for MS milliseconds
//   print NAME...      "NAME=text" of boxes, lists, labels, buttons, frames
//   glyphs NAME...     "NAME:font=FAMILY missing=N": the font a caption is
//                      drawn with, and how many of its characters it lacks
//   close              close the main window as the user would
class ScriptedSteps : public QObject {
    Q_OBJECT

public:
    static constexpr int kFailed = 3;

    // Nothing when the arguments ask for no steps; else an object that runs
    // them (owned by the application) or an error text.
    static bool StartFromArguments(const QStringList &arguments, QString &error);

    ScriptedSteps(QStringList steps, QString outputPath);

private:
    void Poll();
    bool RunStep(const QString &step);
    QWidget *Find(const QString &name, QString &error) const;
    void Write(const QString &line);
    void Finish(int exitCode);

    QStringList m_steps;
    QString m_outputPath;
    QWidget *m_window = nullptr;
    QTimer m_timer;
    qint64 m_waitUntilMs = 0;
    int m_next = 0;
    int m_startPolls = 0;
};
