#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <functional>

// The splash: shows the main window at the 15th tick of its 100 ms timer
// and closes itself at the 20th.
class frmSplash : public QWidget {
    Q_OBJECT

public:
    static constexpr int kShowMainTick = 15;
    static constexpr int kCloseTick = 20;

    // `showMain` creates and shows the main window.
    explicit frmSplash(std::function<void()> showMain, QWidget *parent = nullptr);

    QTimer *Timer1() const { return m_timer; }
    QLabel *labURL() const { return m_labURL; }
    int SplashTicks() const { return m_splashTicks; }

public slots:
    void Timer1_Timer();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildCopyrightStrip();
    void ShowMainNow();

    std::function<void()> m_showMain;
    QTimer *m_timer = nullptr;
    QGroupBox *m_frame1 = nullptr;
    QLabel *m_label1 = nullptr;
    QLabel *m_labURL = nullptr;
    int m_splashTicks = 0;
};
