#pragma once

#include "uikit/action_button.h"
#include "uikit/kit_style.h"
#include "views/control/ctrl_common.h"

#include <QPoint>
#include <QString>

#include <optional>

class QLabel;

namespace airdeck {

class TvReference;
class AddressLabel;
class SvgImage;

// The channel's address as two digits, white on black; on dark red while the channel is offline
// or has no state.
class CtrlAddressView : public CtrlChannelView {
    Q_OBJECT
public:
    static QColor offlineColor() { return QColor::fromRgba(0xFF93000A); }

    CtrlAddressView(int address, int width, int height, QWidget *parent = nullptr);
    AddressLabel *label() const { return _label; }

protected:
    void sync() override;

private:
    AddressLabel *_label;
};

// The "TV" frame: the TV channel of the channel's frequency in the chosen country, "--" when no TV
// channel covers it, the settings icon while no country is chosen. A press opens the menu of
// countries (the current one marked); choosing one sets the TV reference's country. Never
// disabled.
class CtrlTvFrame : public ActionButton, public DrawsText {
    Q_OBJECT
public:
    CtrlTvFrame(TvReference &tv, QWidget *parent = nullptr);

    // The text shown, or nothing while the settings icon is shown.
    std::optional<QString> valueText() const { return _value; }
    bool showsSettingsIcon() const { return !_value.has_value(); }
    // The menu's entries (country labels, numbered from 1, the current one marked).
    QStringList menuLabels() const;
    int menuSelected() const;
    // Applies the menu's outcome: entry n (from 1) sets that country; nothing or an n outside the
    // list changes nothing.
    void chooseCountry(std::optional<int> n);
    // Redraws from the TV reference.
    void sync();
    QList<DrawnText> drawnTexts() const override;

    QSize sizeHint() const override { return QSize(100, 58); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    TvReference &_tv;
    std::optional<QString> _value;
    std::optional<QPoint> _pressPos;
};

// The "Firmware" frame: the channel's firmware version, the settings icon while it is not known.
class CtrlFirmwareFrame : public CtrlChannelView, public DrawsText {
    Q_OBJECT
public:
    explicit CtrlFirmwareFrame(QWidget *parent = nullptr);
    QString valueText() const { return _value; }
    bool showsSettingsIcon() const { return _value.isEmpty(); }
    QSize sizeHint() const override { return QSize(100, 58); }
    QList<DrawnText> drawnTexts() const override;

protected:
    void sync() override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString _value;
    bool _synced = false;
};

} // namespace airdeck
