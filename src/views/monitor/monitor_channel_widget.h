#pragma once

#include "uikit/state_binding.h"
#include "views/shell/main_tab.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace airdeck {

class AppContext;
class ChannelMonitoringRule;
class KitButton;
class ChannelState;
class MuteButton;
class BatteryLevelBar;
class IntervalLevelBar;
class SmoothLevelBar;
class MonitorPhaseBox;
class PausedMark;

// What a monitor card shows of a channel, computed from its state (or from nothing: zeros, the
// one-bar layout, an empty name).
struct MonitorCardValues {
    QString address; // two digits
    bool offline = false;
    bool live = false; // the channel can be reached; else "Not live" in place of its readings
    QString name;
    QString frequency;       // "606.125 MHz"
    QString groupAndChannel; // "GR:03 | CH:07", or "GR:-- | CH:--" for a directly set frequency
    bool twoBars = false;    // two RF bars (A, B) instead of one
    double rfA = 0;          // fractions of the bars (one bar: rfA)
    double rfB = 0;
    double squelch = 0;    // fraction of the squelch mark
    bool antennaA = false; // the A / B box lit
    bool antennaB = false;
    bool muted = false;
    int afLevel = 0;
    int batteryLevel = 0;

    bool operator==(const MonitorCardValues &) const = default;

    static MonitorCardValues of(int address, const ChannelState *state);
};

// One card of the monitor page (160 × 324.8): the channel's address (red while offline) and name,
// its frequency with group and channel, the RF bars with the squelch mark and the A / B boxes,
// the AF bar with the mute button, the battery and "More…". It follows the channel state of its
// address (held weakly) and redraws only what changed; level polling follows the shared rule of
// the channel tiles (Monitor tab shown, no other channel's control dialog open).
class MonitorChannelWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kWidth = 160;
    static constexpr qreal kHeight = 324.8;
    static constexpr qreal kUnit = 2.88;
    static constexpr qreal kGap = 5.76;
    static constexpr qreal kBarWidth = 28.8;
    static constexpr int kMonitorTab = tabIndex(MainTab::monitor);

    MonitorChannelWidget(AppContext &context, int address, QWidget *parent = nullptr);
    ~MonitorChannelWidget() override;

    int address() const { return _address; }
    const MonitorCardValues &values() const { return _values; }
    bool hasState() const { return _binding.isBound(); }
    // Whether the levels are marked as not being polled (another channel's control dialog is
    // open, the Monitor tab is not shown, the channel is offline or has no state).
    bool isPaused() const;

    // Looks the channel state of the address up again (after a scan) and applies the monitoring
    // rule to it.
    void refreshState();
    // Hides the pointer over the card's buttons too (the page's unattended display).
    void setPointerHidden(bool hidden);

    // Replaces what "More…" does (tests); by default it opens the channel control dialog.
    using DialogOpener = std::function<void(QWidget *parent, int address)>;
    static void setDialogOpener(DialogOpener opener);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _createWidgets();
    void _sync();
    void _syncButtons();
    void _syncPaused();
    void _openDialog();

    AppContext &_context;
    const int _address;
    MonitorCardValues _values;
    bool _valuesShown = false;
    // The mute and "More…" buttons still act on (and show) an earlier channel state.
    bool _buttonsStale = true;

    QLabel *_addressLabel = nullptr;
    QLabel *_name = nullptr;
    QLabel *_frequency = nullptr;
    QLabel *_groupAndChannel = nullptr;
    MonitorPhaseBox *_boxA = nullptr;
    MonitorPhaseBox *_boxB = nullptr;
    SmoothLevelBar *_rfA = nullptr;
    SmoothLevelBar *_rfB = nullptr;
    MuteButton *_mute = nullptr;
    IntervalLevelBar *_af = nullptr;
    BatteryLevelBar *_battery = nullptr;
    QWidget *_batteryHolder = nullptr;
    KitButton *_more = nullptr;
    QWidget *_levels = nullptr;
    PausedMark *_paused = nullptr;
    ChannelMonitoringRule *_monitoring = nullptr;
    StateBinding<ChannelState> _binding{this, [this] { _sync(); }};
};

} // namespace airdeck
