#pragma once

#include "views/control/ctrl_common.h"

#include <optional>
#include <utility>

class QLabel;
class QLineEdit;

namespace airdeck {

class FloatingActionButton;

// The "Frequency (MHz)" group: a large monospaced editor with the frequency (3 decimals), the
// tuning range under it and up/down buttons at the side. The editor lets through only a frequency
// being typed (up to 3 digits, a point, 3 decimals) and commits on leaving it or on Enter: the
// current frequency sends nothing, an empty entry or one outside the range warns "Out of range"
// and shows the current frequency again, anything else is laid on the 25 kHz grid and set.
class CtrlFrequencyGroup : public CtrlChannelView {
    Q_OBJECT
public:
    explicit CtrlFrequencyGroup(QWidget *parent = nullptr);

    QLineEdit *editor() const { return _editor; }
    QLabel *rangeLabel() const { return _range; }
    FloatingActionButton *upButton() const { return _up; }
    FloatingActionButton *downButton() const { return _down; }

Q_SIGNALS:
    // The channel's frequency changed (MHz); also once when first shown from a state.
    void frequencyChanged(double mhz);

protected:
    void sync() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _commit();
    void _revertEditorFrequency(double mhz);

    QLineEdit *_editor;
    QLabel *_range;
    FloatingActionButton *_up;
    FloatingActionButton *_down;
    std::optional<qint64> _shownKHz;
    std::optional<std::pair<qint64, qint64>> _shownRange;
    std::optional<bool> _shownBusy;
    bool _committing = false;
};

} // namespace airdeck
