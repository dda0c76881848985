/*
 * Sets StartupPending, then shows a centred splash. The splash gets a callback that builds a main
 * window from a copy of the environment, centres it, shows it and activates it.
 */
#include "startup.h"

#include "frmmain.h"
#include "frmsplash.h"

#include <QGuiApplication>
#include <QScreen>

namespace Module1 {

bool StartupPending = false;

namespace {

void CentreOnScreen(QWidget *window)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // The frame geometry includes the title bar, so the whole window is centred; with no
        // primary screen the window stays where it is.
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

} // namespace

void Main(const ConsoleEnvironment &environment)
{
    StartupPending = true;
    auto *splash = new frmSplash([environment] {
        auto *window = new frmMain(environment);
        CentreOnScreen(window);
        window->show();
        window->activateWindow();
    });
    CentreOnScreen(splash);
    splash->show();
}

} // namespace Module1
