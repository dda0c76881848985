#pragma once

#include "core/linesequencer.h"
#include "device/consolelink.h"
#include "serial/ccomm.h"

#include <QByteArray>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class cAutoComm;
class CalibrationDialog;
class CalibrationRun;
class ContinuousMonitor;
class LiveTemperatures;
class ModuleSettings;
class OffsetCalibration;

// A message box request: text, caption and icon.
struct ConsoleMessage {
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};
using MessageSink = std::function<void(QWidget *parent, const ConsoleMessage &)>;
void ShowMessageBox(QWidget *parent, const ConsoleMessage &message);

// What the main window needs from outside: the serial routines, the clock,
// the message box and the name of the settings store.
struct ConsoleEnvironment {
    SerialRoutines *routines = nullptr;
    TickSource tickCount = SystemTickCount;
    MessageSink showMessage = ShowMessageBox;
    QString applicationName = QStringLiteral("krt660-console");
    // Lets the window process its pending events once (during an
    // auto-detect scan); empty means QCoreApplication::processEvents().
    std::function<void()> doEvents;
    // A save dialog for the monitoring record; empty: QFileDialog.
    std::function<QString(QWidget *parent, const QString &suggestedPath)> askSavePath;
    // Local time for the monitoring record; empty: the system clock.
    std::function<QDateTime()> wallClock;
};

class frmMain : public QWidget, public ConsoleLink, public LineReceiver {
    Q_OBJECT

public:
    explicit frmMain(ConsoleEnvironment environment, QWidget *parent = nullptr);
    ~frmMain() override;

    // ConsoleLink
    // A new request: until it goes out no read reply is its answer.
    void SetPendingCmd(int32_t code) override
    {
        PendingCmd = code;
        RequestedRegisters = 0;
    }
    bool SendWithPrefix(const QString &fixedPart) override;
    bool SendHexCommand(const QString &text) override;
    void ShowMessage(const QString &text, bool informationIcon) override;
    void RunRequest(const std::function<void()> &request) override;
    QDateTime Now() const override;

    // LineReceiver
    int32_t BytesArrived() override;
    int32_t BytesUnread() const override;
    bool Collecting() const override { return m_timer1->isActive(); }
    void DiscardLateReply() override;

    void AppendMonitor(const QString &line);
    void SetButtonState();

    int32_t PendingCmd = 0;
    // Registers asked for by the pending request once it went out (0: no
    // read, or nothing went out).
    int RequestedRegisters = 0;
    QByteArray RecvBuf;
    float Nums = 0.0f;
    bool AllowMonitor = false;

    cComm *oComm() const { return m_oComm.get(); }
    QTimer *Timer1() const { return m_timer1; }
    QTimer *timerPCComm() const { return m_timerPCComm; }
    QPlainTextEdit *txtMonitor() const { return m_txtMonitor; }
    cAutoComm *oAC() const { return m_oAC.get(); }
    ContinuousMonitor *Monitor() const { return m_monitor; }
    CalibrationRun *Calibration() const { return m_calibration; }
    CalibrationDialog *CalibrationWindow() const { return m_calibrationDialog; }
    LineSequencer *Line() const { return m_line; }

public slots:
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void oComm_OnLineLost();
    void Command23_Click();
    void oComm_OnComm();
    void Timer1_Timer();
    void Command1_Click();
    void cmdCalibrate_Click();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The port monitoring lost, opened again as it was last opened.
    bool ReopenPort();
    void BuildWindow();
    void BuildPortFrame();
    void BuildStationFrame();
    void BuildMonitor();
    void BuildDeviceGroups();
    QGroupBox *AddFrame(const char *name, const QString &caption, QRect twips);
    void Form_Load();
    void Form_Unload();
    void HandleResponse();
    void BuildMonitorFrame();
    void BuildCalibration();
    void byte_to_Integer(float &nums, uint8_t a, uint8_t B);
    std::unique_ptr<cAutoComm> NewScanner();
    void oAC_RecvData(QByteArray &outData, bool &isContinue);
    void oAC_StartDetect(int32_t CurCommPort, int32_t CurBaudrate);
    void oAC_EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK);
    void oAC_AllOK();

    ConsoleEnvironment m_env;
    std::unique_ptr<cComm> m_oComm;
    std::unique_ptr<cAutoComm> m_oAC; // after m_oComm: released before it
    std::vector<DeviceGroup *> m_groups;
    LiveTemperatures *m_liveTemperatures = nullptr;   // owned by its frame
    ModuleSettings *m_moduleSettings = nullptr;       // owned by its frames
    ContinuousMonitor *m_monitor = nullptr;           // a child of the window
    OffsetCalibration *m_offsets = nullptr;           // owned by its frame
    CalibrationRun *m_calibration = nullptr;          // a child of the window
    CalibrationDialog *m_calibrationDialog = nullptr; // a child of the window
    LineSequencer *m_line = nullptr;                  // a child of the window
    bool m_unloaded = false;
    // What the port was last opened with, to open it again after a loss.
    struct OpenedAs {
        int32_t port = 1;
        int32_t baud = 9600;
        int32_t stopBit = 0;
        int32_t parity = 0;
    } m_lastOpen;

    QTimer *m_timerPCComm = nullptr;
    QTimer *m_timer1 = nullptr;
    QComboBox *m_comboPort = nullptr;
    QComboBox *m_combt = nullptr;
    QComboBox *m_stopBit = nullptr;
    QComboBox *m_parity = nullptr;
    QPushButton *m_cmdOpenPort = nullptr;
    QPushButton *m_cmdClosePort = nullptr;
    QPushButton *m_command1 = nullptr;
    QLineEdit *m_slaveaddr = nullptr;
    QPlainTextEdit *m_txtMonitor = nullptr;
    std::map<QString, QGroupBox *> m_frames;
};
