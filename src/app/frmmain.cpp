/*
 * Builds the console's main window: a fixed layout of titled frames holding the port choices, the
 * station address, a traffic box and the device groups, plus a continuous monitor and an offset
 * calibration run. Every device group, the monitor and the calibration send through one shared
 * LineSequencer and take the connection state through lambdas bound to this window. The
 * decoded-reading signals of the temperature, offset and module groups go to both the monitor and
 * the calibration, so one reply can feed both. Form_Load opens the connection and restores the
 * saved port and baud rate, and Form_Unload tears everything down in a fixed order, once.
 */
#include "frmmain.h"

#include "app/calibrationdialog.h"
#include "app/startup.h"
#include "autodetect/cautocomm.h"
#include "certificate/certificate.h"
#include "core/consolechoice.h"
#include "core/linesettings.h"
#include "core/settingsstore.h"
#include "device/calibrationrun.h"
#include "device/livetemperatures.h"
#include "device/modulesettings.h"
#include "device/offsetcalibration.h"
#include "device/resistances.h"
#include "device/sensorbvalues.h"
#include "monitor/continuousmonitor.h"
#include "protocol/pendingcodes.h"
#include "ui/artwork.h"
#include "ui/groupwidgets.h"
#include "ui/look.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <chrono>

namespace {

// The interval of Timer1, whose timeout runs Timer1_Timer.
constexpr std::chrono::milliseconds kReplyDelay{300};
using ConsoleChoice::kBaudrateKey;
using ConsoleChoice::kComPortKey;
using ConsoleChoice::kSection;

// The first text in the traffic box, before any traffic is shown.
const QString kMonitorIntro =
    QStringLiteral("本软件不支持43000波特率\n自动查找功能只能接一个设备\n"
                   "传感器B值可随便设置正负温测量，\n温度精确到一位小数点\n");

} // namespace

// Modal: returns only after the operator closes the box.
void ShowMessageBox(QWidget *parent, const ConsoleMessage &message)
{
    QMessageBox box(message.icon, message.caption, message.text, QMessageBox::Ok, parent);
    box.exec();
}

frmMain::frmMain(ConsoleEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_env(std::move(environment))
{
    setObjectName(QStringLiteral("frmMain"));
    // Closing deletes the window, so the destructor runs right after closeEvent; Form_Unload's
    // guard makes the second call do nothing.
    setAttribute(Qt::WA_DeleteOnClose);
    BuildWindow();
    Form_Load();
}

frmMain::~frmMain()
{
    Form_Unload();
}

void frmMain::BuildWindow()
{
    setWindowTitle(QStringLiteral("KRT660 热敏电阻变送器 调试软件 ") +
                   QString::fromLatin1(Module1::kMakerAddress).toUpper() + QLatin1Char(' ') +
                   QLatin1String(Module1::kVersion));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(Twips(13245), Twips(10245));
    setWindowIcon(WindowIcon());
    setFont(SongFont(14.25));

    auto *title = new QLabel(QStringLiteral("KRT660 调试软件"), this);
    title->setObjectName(QStringLiteral("Label5"));
    title->setGeometry(TwipsRect(225, 120, 12840, 615));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(SongFont(27.75, true));
    title->setStyleSheet(QStringLiteral("color: rgb(0, 0, 255);"));

    m_timerPCComm = new QTimer(this);
    m_timerPCComm->setObjectName(QStringLiteral("timerPCComm"));
    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(kReplyDelay);
    connect(m_timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);
    // Must exist before BuildMonitorFrame and BuildCalibration, which both take a reference to it.
    m_line = new LineSequencer(*this, m_env.tickCount, this);

    // Frames must be added before BuildDeviceGroups, which looks them up by name with at() and
    // throws on a name that was never added. The groups must exist before the monitor and the
    // calibration, whose hooks and connections use them.
    BuildPortFrame();
    BuildStationFrame();
    AddFrame("Frame3", QStringLiteral("实时温度(℃)"), QRect(225, 2025, 2895, 4500));
    AddFrame("Frame2", QStringLiteral("偏移值设置"), QRect(3240, 2025, 3135, 4500));
    AddFrame("Frame4", QStringLiteral("传感器B值设置"), QRect(6480, 2040, 3630, 4515));
    AddFrame("Frame8", QStringLiteral("NTC阻值(Ω)"), QRect(10200, 2040, 2895, 4500));
    AddFrame("Frame5", QStringLiteral("站地址设置"), QRect(225, 6615, 2910, 855));
    AddFrame("Frame7", QStringLiteral("波特率"), QRect(3240, 6615, 3105, 855));
    AddFrame("Frame6", QStringLiteral("模块温度"), QRect(6480, 6615, 3135, 855));
    AddFrame("Frame24", QStringLiteral("停止位"), QRect(240, 7560, 2895, 855));
    AddFrame("Frame23", QStringLiteral("校验"), QRect(3240, 7560, 3135, 885));
    AddFrame("Frame11", QStringLiteral("ID"), QRect(6480, 7560, 3135, 810));
    BuildMonitor();
    BuildDeviceGroups();
    BuildMonitorFrame();
    BuildCalibration();
}

QGroupBox *frmMain::AddFrame(const char *name, const QString &caption, QRect twips)
{
    auto *frame = new QGroupBox(caption, this);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setGeometry(TwipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    frame->setFont(SongFont(10.5));
    // Keyed by object name, so a second frame with the same name replaces the first in the lookup.
    m_frames[frame->objectName()] = frame;
    return frame;
}

void frmMain::BuildPortFrame()
{
    QGroupBox *frame = AddFrame("Frame1", QStringLiteral("通迅口"), QRect(240, 840, 3930, 1095));
    frame->setFont(SongFont(9));
    m_comboPort = MakeList(frame, "ComboPort", {}, {120, 240, 975, 300});
    m_comboPort->setFont(SongFont(9));
    m_combt = MakeList(frame, "Combt", ConsoleChoice::BaudRates(), {1200, 240, 1215, 330});
    m_combt->setToolTip(QStringLiteral("不支持43000"));
    m_stopBit = MakeList(frame, "StopBit", LineWords::PcStopItems(), {2520, 240, 1215, 330});
    m_stopBit->setToolTip(QStringLiteral("不支持1.5位"));
    m_parity = MakeList(frame, "Parity", LineWords::PcParityItems(), {2520, 600, 1215, 330});
    m_parity->setToolTip(QStringLiteral("不支持43000"));
    m_cmdClosePort =
        MakeButton(frame, "cmdClosePort", QStringLiteral("关闭"), {480, 600, 555, 345});
    m_cmdOpenPort = MakeButton(frame, "cmdOpenPort", QStringLiteral("打开"), {1440, 585, 585, 345});
    m_command1 = MakeButton(frame, "Command1", QStringLiteral("自动查找"), {4440, 240, 1335, 735});
    m_command1->setToolTip(QStringLiteral("请先关闭串口"));
    // Hidden, but still enabled and disabled as the port opens and closes, since its tooltip asks
    // for the port to be closed first.
    m_command1->setVisible(false);
    connect(m_cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(m_cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(m_command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
}

void frmMain::BuildStationFrame()
{
    QGroupBox *frame = AddFrame("Frame15", QStringLiteral("配置地址"), QRect(7680, 960, 1455, 810));
    m_slaveaddr = new QLineEdit(QStringLiteral("0"), frame);
    m_slaveaddr->setObjectName(QStringLiteral("Slaveaddr"));
    m_slaveaddr->setGeometry(TwipsRect(105, 315, 1215, 375));
    m_slaveaddr->setAlignment(Qt::AlignCenter);
    m_slaveaddr->setToolTip(
        QStringLiteral("需要配置的设备的站地址，0为广播地址，总线只能接一个设备"));
}

void frmMain::BuildMonitor()
{
    m_txtMonitor = new QPlainTextEdit(this);
    m_txtMonitor->setObjectName(QStringLiteral("txtMonitor"));
    m_txtMonitor->setGeometry(TwipsRect(180, 8520, 12915, 1605));
    m_txtMonitor->setFont(SongFont(9));
    m_txtMonitor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_txtMonitor->setUndoRedoEnabled(false);
    m_txtMonitor->setPlainText(kMonitorIntro);
    auto *clear = MakeButton(this, "Command23", QStringLiteral("CLR"), {12000, 8520, 825, 330});
    clear->raise();
    connect(clear, &QPushButton::clicked, this, &frmMain::Command23_Click);
}

void frmMain::BuildDeviceGroups()
{
    // The groups are owned by their frames.
    const auto frame = [this](const char *name) { return m_frames.at(QString::fromLatin1(name)); };
    // Kept as typed pointers as well as in m_groups, because the monitor and calibration hooks
    // call these groups directly.
    m_liveTemperatures = new LiveTemperatures(frame("Frame3"), *this);
    m_groups.push_back(m_liveTemperatures);
    m_offsets = new OffsetCalibration(frame("Frame2"), *this);
    m_groups.push_back(m_offsets);
    m_groups.push_back(new SensorBValues(frame("Frame4"), *this));
    m_groups.push_back(new Resistances(frame("Frame8"), *this));
    // Gets the lookup itself rather than one frame, so it can find its frames by name.
    m_moduleSettings = new ModuleSettings(frame, *this);
    m_groups.push_back(m_moduleSettings);
}

void frmMain::BuildMonitorFrame()
{
    QGroupBox *frame =
        AddFrame("Frame30", QStringLiteral("连续监测"), QRect(9720, 6615, 3375, 1815));
    MonitorHooks hooks;
    // Checks m_oComm first, since Form_Unload resets it.
    hooks.portOpen = [this] { return m_oComm && m_oComm->PortOpen(); };
    hooks.sendReadAll = [this] { m_liveTemperatures->RequestReadAll(); };
    hooks.fixResolution = [this](int divisor, bool locked) {
        m_liveTemperatures->FixResolution(divisor, locked);
    };
    hooks.sendIdentityRead = [this] { m_moduleSettings->RequestRandomNumber(); };
    hooks.reopenPort = [this] { return ReopenPort(); };
    hooks.portName = [this] { return QStringLiteral("COM%1").arg(m_oComm->Port()); };
    hooks.stationText = [this] { return m_slaveaddr->text().trimmed(); };
    hooks.limitTrafficMonitor = [this](bool limited) {
        // With a limit the box keeps only the last kTrafficLines blocks; zero lifts the limit, as
        // QPlainTextEdit treats it.
        m_txtMonitor->setMaximumBlockCount(limited ? ContinuousMonitor::kTrafficLines : 0);
    };
    hooks.message = [this](const QString &text) { ShowMessage(text, true); };
    hooks.askSavePath = [this](const QString &suggested) {
        // An injected save prompt wins; without one a CSV save dialog opens.
        if (m_env.askSavePath)
            return m_env.askSavePath(this, suggested);
        return QFileDialog::getSaveFileName(this, QStringLiteral("记录到文件"), suggested,
                                            QStringLiteral("CSV (*.csv)"));
    };
    hooks.now = [this] { return Now(); };
    // An empty string lets monitoring start; any text refuses it while a calibration runs, so the
    // two never poll at once.
    hooks.startRefusal = [this] {
        return m_calibration && m_calibration->IsRunning()
                   ? QStringLiteral("偏移校准正在进行，请先结束校准")
                   : QString();
    };
    m_monitor = new ContinuousMonitor(frame, std::move(hooks), *m_line, m_env.tickCount,
                                      m_env.applicationName, this);
    // The same decoded reading also reaches the calibration through BuildCalibration's connection.
    connect(m_liveTemperatures, &LiveTemperatures::ReadingDecoded, m_monitor,
            &ContinuousMonitor::OnReading);
    connect(m_moduleSettings, &ModuleSettings::RandomNumberDecoded, m_monitor,
            &ContinuousMonitor::OnIdentity);
}

// The button sits in the free space right of the station frame; the
// dialog, a child of the window, is made on its first click.
void frmMain::BuildCalibration()
{
    auto *button =
        MakeButton(this, "cmdCalibrate", QStringLiteral("校准…"), {9360, 1215, 1215, 375});
    button->setFont(SongFont(10.5)); // as the buttons of the frames
    connect(button, &QPushButton::clicked, this, &frmMain::cmdCalibrate_Click);
    CalibrationHooks hooks;
    hooks.portOpen = [this] { return m_oComm && m_oComm->PortOpen(); };
    hooks.monitoring = [this] { return m_monitor->IsRunning(); };
    hooks.sendIdentityRead = [this] { m_moduleSettings->RequestRandomNumber(); };
    hooks.sendTemperatureRead = [this] { m_liveTemperatures->RequestReadAll(); };
    hooks.sendOffsetRead = [this] { m_offsets->ReadAllFromStation(); };
    hooks.sendOffsetWrite = [this](const std::array<uint16_t, 8> &words) {
        m_offsets->WriteAll(words);
    };
    hooks.resolution = [this] { return m_liveTemperatures->Divisor(); };
    hooks.fixResolution = [this](int divisor, bool locked) {
        m_liveTemperatures->FixResolution(divisor, locked);
    };
    // Made at startup, before the dialog exists, so the monitor's refusal hook can ask about a
    // running calibration.
    m_calibration = new CalibrationRun(std::move(hooks), *m_line, m_env.tickCount, this);
    connect(m_liveTemperatures, &LiveTemperatures::ReadingDecoded, m_calibration,
            &CalibrationRun::OnReading);
    connect(m_offsets, &ChannelSettings::ValuesDecoded, m_calibration, &CalibrationRun::OnOffsets);
    connect(m_moduleSettings, &ModuleSettings::RandomNumberDecoded, m_calibration,
            &CalibrationRun::OnIdentity);
}

// The dialog is made once and kept; later clicks only show it and bring it to the front, so its
// fields and last result stay.
void frmMain::cmdCalibrate_Click()
{
    if (!m_calibrationDialog) {
        CalibrationContext context;
        context.portName = [this] { return QStringLiteral("COM%1").arg(m_oComm->Port()); };
        context.stationText = [this] { return m_slaveaddr->text().trimmed(); };
        context.settingsName = m_env.applicationName;
        context.now = [this] { return Now(); };
        // A certificate writer is set, so the certificate button can be offered;
        // askCertificatePath stays empty, which gives a save dialog.
        context.writeCertificate = WriteCertificate;
        m_calibrationDialog = new CalibrationDialog(*m_calibration, std::move(context), this);
    }
    m_calibrationDialog->show();
    m_calibrationDialog->raise();
    m_calibrationDialog->activateWindow();
}

// Polls the connection once so newly arrived bytes are counted, then reports them; with no
// connection it is 0. BytesUnread counts without polling.
int32_t frmMain::BytesArrived()
{
    if (!m_oComm)
        return 0;
    m_oComm->PollTick();
    return BytesUnread();
}

int32_t frmMain::BytesUnread() const
{
    return m_oComm ? m_oComm->DataLen() : 0;
}

void frmMain::DiscardLateReply()
{
    // Only sets PendingCmd; the reply handling that reads it decides what the next reply does.
    PendingCmd = PendingCode::WriteEcho;
}

void frmMain::Form_Load()
{
    AllowMonitor = true;
    m_oAC = NewScanner();
    m_oComm = std::make_unique<cComm>(*m_env.routines, m_env.tickCount);
    connect(m_oComm.get(), &cComm::OnComm, this, &frmMain::oComm_OnComm);
    connect(m_oComm.get(), &cComm::OnLineLost, this, &frmMain::oComm_OnLineLost);
    m_oComm->InitObject(m_timerPCComm);
    m_stopBit->setCurrentIndex(0);
    m_parity->setCurrentIndex(0);
    SetButtonState();

    SettingsStore store(m_env.applicationName);
    std::vector<int32_t> ports;
    // Fills ports and returns their count; zero or less leaves the port list empty and shows a
    // warning instead.
    const int32_t n = m_oComm->GetComPortList(ports);
    if (n <= 0) {
        m_env.showMessage(this, {QStringLiteral("未发现串口!"), QStringLiteral("警告"),
                                 QMessageBox::Information});
    } else {
        m_comboPort->clear();
        for (int32_t i = 0; i < n; ++i)
            m_comboPort->addItem(QStringLiteral("COM%1").arg(ports[static_cast<size_t>(i)]));
        // The stored value is the list index plus one, as cmdOpenPort_Click writes it. Example: 3
        // with five ports selects index 2, the third entry. A value above the count becomes 0, and
        // index -1 leaves nothing selected, so opening does nothing until a port is chosen.
        int p = store.ReadInt(kSection, kComPortKey, 0, 0, 100);
        if (p > m_comboPort->count())
            p = 0;
        m_comboPort->setCurrentIndex(p - 1);
    }
    // The stored baud index is read with 0 and the list's last index as its bounds.
    m_combt->setCurrentIndex(store.ReadInt(kSection, kBaudrateKey, 0, 0, m_combt->count() - 1));
}

void frmMain::Form_Unload()
{
    // Called from both closeEvent and the destructor; the flag keeps the teardown to one pass.
    if (m_unloaded)
        return;
    m_unloaded = true;
    // Cancelling first may leave one more record to write, and FinishRecords then writes it.
    if (m_calibration)
        m_calibration->Cancel();
    // A record the cancel, or an earlier run, left to be written is written
    // before the window goes.
    if (m_calibrationDialog)
        m_calibrationDialog->FinishRecords();
    // Held requests are dropped before the port closes, so nothing is sent during the close.
    m_line->DropHeldRequests();
    if (m_monitor)
        m_monitor->Stop();
    m_timer1->stop();
    if (m_oComm)
        m_oComm->CloseComm();
    // The scanner is released before the connection it uses.
    m_oAC.reset();
    m_oComm.reset();
}

void frmMain::closeEvent(QCloseEvent *event)
{
    Form_Unload();
    event->accept();
}

void frmMain::SetButtonState()
{
    // Only the port list and the two buttons follow the port state; the baud, stop bit and parity
    // lists stay editable.
    const bool open = m_oComm->PortOpen();
    m_comboPort->setEnabled(!open);
    m_cmdOpenPort->setEnabled(!open);
    m_cmdClosePort->setEnabled(open);
}

void frmMain::cmdOpenPort_Click()
{
    if (m_comboPort->currentText().isEmpty())
        return;
    // Removes the "COM" prefix the list entries were built with. Example: "COM12" gives 12.
    const int32_t port = m_comboPort->currentText().mid(3).toInt();
    const int32_t baud = m_combt->currentText().toInt();
    // Saved for ReopenPort, which opens again with exactly these settings.
    m_lastOpen = {port, baud, m_stopBit->currentIndex(), m_parity->currentIndex()};
    m_oComm->OpenComm(port, baud, m_lastOpen.stopBit, m_lastOpen.parity);
    SetButtonState();
    SettingsStore store(m_env.applicationName);
    // Written whether or not the open succeeded; the plus one matches Form_Load's minus one.
    store.Write(kSection, kComPortKey, QString::number(m_comboPort->currentIndex() + 1));
    store.Write(kSection, kBaudrateKey, QString::number(m_combt->currentIndex()));
    m_command1->setEnabled(false);
}

void frmMain::cmdClosePort_Click()
{
    // Monitoring stops before the port closes, so it is not left running on a closed port.
    m_monitor->Stop();
    m_oComm->CloseComm();
    SetButtonState();
    m_command1->setEnabled(true);
}

// The adapter went away while open: the connection has closed the port. The
// window shows the closed state at once and says so once the current
// operation is over. During a scan the scanner's attempt simply fails.
void frmMain::oComm_OnLineLost()
{
    // While the scanner is active the loss is left to it; no state or message changes here.
    if (m_oAC && m_oAC->State() != cAutoComm::Idle)
        return;
    m_line->OnLineLost();
    // Monitoring opens the port again by itself and its label says so; no
    // message box waits for a click meanwhile.
    if (m_monitor->IsRunning()) {
        m_monitor->OnLineLost();
        SetButtonState();
        return;
    }
    SetButtonState();
    m_command1->setEnabled(true);
    const QString text = QStringLiteral("串口已断开: COM%1").arg(m_oComm->Port());
    // Queued, so the modal box opens from the event loop and not inside the connection's signal.
    QMetaObject::invokeMethod(
        this, [this, text] { ShowMessage(text, true); }, Qt::QueuedConnection);
}

// Opens only if closed, with the settings of the last open. Returns whether the port is open
// afterward, so true at once when it already was.
bool frmMain::ReopenPort()
{
    if (!m_oComm->PortOpen())
        m_oComm->OpenComm(m_lastOpen.port, m_lastOpen.baud, m_lastOpen.stopBit, m_lastOpen.parity);
    SetButtonState();
    return m_oComm->PortOpen();
}

QDateTime frmMain::Now() const
{
    // An injected clock, when given, supplies every timestamp the window hands out.
    return m_env.wallClock ? m_env.wallClock() : QDateTime::currentDateTime();
}

void frmMain::ShowMessage(const QString &text, bool informationIcon)
{
    // Every message carries the application title as its caption.
    m_env.showMessage(this, {text, QString::fromUtf8(Module1::kAppTitle),
                             informationIcon ? QMessageBox::Information : QMessageBox::NoIcon});
}
