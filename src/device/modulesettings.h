#pragma once

#include "consolelink.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QObject>
#include <array>
#include <functional>

// The small groups about the module as a whole: its station address
// ("站地址设置"), its line settings ("波特率", "校验", "停止位", each the
// position in a fixed list), its own temperature ("模块温度") and its
// hardware random number ("ID").
class ModuleSettings : public QObject, public DeviceGroup {
    Q_OBJECT

public:
    using FrameLookup = std::function<QGroupBox *(const char *name)>;

    ModuleSettings(const FrameLookup &frameNamed, ConsoleLink &link);
    bool Decode(int32_t code, const QByteArray &frame) override;

    // The baud-rate list's position that is never left selected, and the
    // one it gives way to.
    static constexpr int kRefusedBaudPosition = 8;  // "43000"
    static constexpr int kFallbackBaudPosition = 5; // "9600"

    // A read of the random number, as its "读取" click sends it.
    void RequestRandomNumber() { ReadRandomNumber(); }

signals:
    // The random number of each reply to its read, after the box shows it.
    void RandomNumberDecoded(int randomNumber);

private:
    static constexpr int kListSettings = 3;

    void BuildStationAddress(QGroupBox *frame);
    void BuildListSetting(int index, QGroupBox *frame);
    void BuildModuleTemperature(QGroupBox *frame);
    void BuildRandomNumber(QGroupBox *frame);

    void ReadStationAddress();
    void WriteStationAddress();
    void ReadModuleTemperature();
    void ReadRandomNumber();
    void ReadList(int index);
    void WriteList(int index);
    void GuardBaudRate(int position);

    ConsoleLink &m_link;
    QLineEdit *m_fhGPRSaddr = nullptr;
    QLineEdit *m_ntcTemp = nullptr;
    QLineEdit *m_randomId = nullptr;
    std::array<QComboBox *, kListSettings> m_lists{};
};
