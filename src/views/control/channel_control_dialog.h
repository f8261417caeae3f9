#pragma once

#include "protocol/vokra_channel.h"

#include <QDialog>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class QLabel;
class QScrollArea;

namespace airdeck {

class CircularButton;
class CtrlAddressView;
class CtrlFirmwareFrame;
class CtrlFrequencyGroup;
class CtrlLevelBars;
class CtrlModel8Row;
class CtrlNameGroup;
class CtrlQavGroup;
class CtrlStepperGroup;
class CtrlTvFrame;
class TvReference;
class AppContext;
class ChannelState;
class ObservableInt;

// The modal dialog in which the operator watches and sets one receiver channel: name, group and
// channel, frequency (with the TV channel and the firmware beside it), squelch, mute, the
// transmitter sync and, on a QAV-8, EQ, antenna and encryption. It holds no device logic: every
// action is an operation of the channel's state, every value is observed from it. Each group
// redraws from its own values; the whole dialog is built again only when the busy address, the TV
// reference's countries or chosen country, or (QAV-8) the EQ level or encryption change.
class ChannelControlDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTvFrequencyDelayMs = 50;
    // The title area at the top: the close button, and the handle that moves the dialog.
    static constexpr int kTitleAreaHeight = 42;

    ChannelControlDialog(AppContext &context, int address, VokraModel model, QWidget *parent = nullptr);
    ~ChannelControlDialog() override;

    // Opens the dialog of the channel at `address` modally over `parent`'s window and returns when it
    // has been closed. While it is open the control-dialog address holds `address` (the channel
    // tiles of all other channels stop polling). An address without a found channel shows nothing.
    static void show(QWidget *parent, AppContext &context, int address);
    using QDialog::show;

    // Stops the dialog's monitoring of the channel and closes the dialog: the round close button's
    // action, the only way the dialog closes.
    void close();

    int address() const { return _address; }
    VokraModel model() const { return _model; }
    int dialogHeight() const { return _height; }
    // What the controls take (440 × the dialog height); the dialog itself is smaller where the
    // screen is, and its controls scroll.
    QSize contentSize() const;
    QWidget *titleArea() const { return _titleArea; }
    QScrollArea *scrollArea() const { return _scroll; }
    // How often the whole dialog has been built (1 after opening).
    int rebuildCount() const { return _rebuildCount; }

    CircularButton *closeButton() const { return _close; }
    CtrlAddressView *addressView() const { return _addressView; }
    CtrlStepperGroup *groupGroup() const { return _group; }
    CtrlStepperGroup *channelGroup() const { return _channel; }
    CtrlNameGroup *nameGroup() const { return _name; }
    CtrlTvFrame *tvFrame() const { return _tv; }
    CtrlFirmwareFrame *firmwareFrame() const { return _firmware; }
    CtrlFrequencyGroup *frequencyGroup() const { return _frequency; }
    CtrlQavGroup *qavGroup() const { return _qav; }
    CtrlModel8Row *model8Row() const { return _model8; }
    CtrlLevelBars *levelBars() const { return _bars; }
    // The channel can be reached; after its link was lost the dialog says so and its device
    // controls stay disabled (a scan, after closing it, finds the channel again).
    bool isLive() const { return _live; }
    QLabel *notLiveLabel() const { return _notLive; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _rebuild();
    void _determineDialogSize();
    void _stopMonitoring();
    void _onTvChanged();
    void _onStateChanged();
    void _passFrequencyToTv(double mhz);
    void _syncLive();
    void _applyBusy();

    int _address;
    VokraModel _model;
    int _height = 620;
    int _rebuildCount = 0;
    bool _closing = false;
    bool _live = true;
    std::weak_ptr<ChannelState> _state;
    AppContext &_context;
    ObservableInt &_busyAddress;
    TvReference &_tvReference;
    QTimer _tvFrequencyTimer;
    QStringList _shownCountryLabels;
    int _shownCountryIndex = -1;
    std::optional<std::pair<int, bool>> _shownEqAndEncryption;
    QMetaObject::Connection _stateConnection;
    QMetaObject::Connection _liveConnection;

    QWidget *_titleArea = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_body = nullptr;
    CircularButton *_close = nullptr;
    QLabel *_notLive = nullptr;
    CtrlAddressView *_addressView = nullptr;
    CtrlStepperGroup *_group = nullptr;
    CtrlStepperGroup *_channel = nullptr;
    CtrlNameGroup *_name = nullptr;
    CtrlTvFrame *_tv = nullptr;
    CtrlFirmwareFrame *_firmware = nullptr;
    CtrlFrequencyGroup *_frequency = nullptr;
    CtrlQavGroup *_qav = nullptr;
    CtrlModel8Row *_model8 = nullptr;
    CtrlLevelBars *_bars = nullptr;
};

} // namespace airdeck
