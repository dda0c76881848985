#pragma once

#include "consolelink.h"
#include "ui/groupwidgets.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QObject>
#include <array>
#include <optional>
#include <vector>

// One per-channel setting of the module (the sensor B values, the offsets):
// eight rows of set button, value box and read button, with set all, read
// all and a reset of the boxes. A design table gives everything that differs.
struct ChannelSettingsDesign {
    static constexpr int kChannels = 8;

    struct Row {
        const char *setButton;
        TwipsPlace setAt;
        const char *box;
        TwipsPlace boxAt;
        const char *readButton;
        TwipsPlace readAt;
    };

    std::array<Row, kChannels> rows;
    // The read buttons' caption; %1 stands for the channel number.
    const char *readCaption;
    const char *boxToolTip;
    const char *frameToolTip; // nullptr: none

    const char *setAllButton;
    TwipsPlace setAllAt;
    const char *readAllButton;
    TwipsPlace readAllAt;
    const char *resetButton;
    TwipsPlace resetAt;

    const char *resetText;
    // What a read leaves in a box until the reply fills it.
    const char *blankText;

    int firstRegister;
    int32_t firstReadCode; // CH1; the others follow
    int32_t readAllCode;
    // Read all is a fixed text addressed to station 00.
    const char *readAllText;

    // Register value a box's text writes; nothing when it does not convert.
    std::optional<uint16_t> (*toWord)(const QString &text);
    // What a box shows for the register value at `position` of a reply;
    // nothing when the reply does not hold it.
    std::optional<QString> (*toText)(const QByteArray &frame, int position);
    // The register value at `position` as a number (signed or not, as the
    // setting is); nothing when the reply does not hold it.
    std::optional<int> (*toValue)(const QByteArray &frame, int position);

    // For the notice on a box that does not convert: "CH5 的B值...".
    const char *valueName;
    const char *rangeText;
};

class ChannelSettings : public QObject, public DeviceGroup {
    Q_OBJECT

public:
    static constexpr int kChannels = ChannelSettingsDesign::kChannels;
    // Register values, CH1 first; nothing where a reply held none.
    using Values = std::array<std::optional<int>, kChannels>;

    ChannelSettings(QGroupBox *frame, ConsoleLink &link, const ChannelSettingsDesign &design);
    bool Decode(int32_t code, const QByteArray &frame) override;

    // Reads all eight registers from the window's station (the "读取所有"
    // click reads them from station 00); the reply fills the boxes and
    // comes as ValuesDecoded.
    void ReadAllFromStation();
    // Shows `words` in the boxes and sends them as "设置所有" sends the
    // boxes; whether the request went out.
    bool WriteAll(const std::array<uint16_t, kChannels> &words);

signals:
    // Each reply to a read of all eight, decoded, after the boxes show it.
    void ValuesDecoded(const ChannelSettings::Values &values);

private:
    void ReadChannel(int index);
    void ReadAll();
    void SetChannel(int index);
    void SetAll();
    void Reset();
    // The register value of a box, or a notice naming the channel.
    std::optional<uint16_t> BoxWord(int index);
    void ShowChannel(int index, const QByteArray &frame, int position);

    const ChannelSettingsDesign &m_design;
    ConsoleLink &m_link;
    std::array<QLineEdit *, kChannels> m_boxes{};
};
