#pragma once

#include "uikit/state_binding.h"

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QCPItemText;
class QCustomPlot;

namespace airdeck {

class AppContext;
class SpectrumState;
class TvChannelTable;
class ChannelState;
class SpectrumFillGraph;
class SpectrumOverlayLayer;
class SpectrumUnderLayer;

// One vertical result line of an analysed channel.
struct SpectrumResultLine {
    int channel = 0;
    double frequency = 0; // MHz
    double strength = 0;  // dBµV
    bool free = false;    // measured below the squelch threshold: drawn in the free colour
    QColor color;
    bool operator==(const SpectrumResultLine &) const = default;
};

// One TV channel of the chosen country within the range, drawn as a labelled band behind the trace.
struct SpectrumTvBand {
    int channel = 0;
    double start = 0; // MHz
    double end = 0;
    bool operator==(const SpectrumTvBand &) const = default;
};

// What the chart shows apart from the spectrum's own points: the ranges, the squelch line, the
// cursor, the result lines and the TV bands, as computed from the states at the last build.
struct SpectrumChartModel {
    int address = 0;
    double start = 0; // x range, MHz
    double end = 0;
    std::optional<double> squelchDbuv; // the red line; none without a channel state
    int cursorIndex = -1;              // the spot that carries the cursor dot; -1 = none
    bool cursorOffScale = false;       // that spot lies above 70 dBµV: the "↑" marker instead
    QList<SpectrumResultLine> resultLines;
    QList<SpectrumTvBand> tvBands;
};

// The spectrum chart of the spectrum screen: strength (0..70 dBµV) over the receiver's tuning
// range, with frequency ticks and a light grid, the TV channels of the country chosen in the TV
// reference as labelled bands, the squelch line, the measured points of the spectrum (a step at
// each measured frequency, broken where nothing was measured) and its area, one vertical line per
// analysed channel, the cursor, a readout under the pointer and tap-to-tune. It follows the
// channel and spectrum states it is bound to, the TV reference and the result colours; while a
// sweep runs it redraws at most once per frame (less often when a redraw is slow, so that drawing
// never takes more than a small share of the event loop).
class SpectrumChart : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMaxDbuv = 70.0;
    static constexpr int kFrameMs = 16;
    // While a sweep runs, redraws take at most 1 / kBusyShare of the time.
    static constexpr int kBusyShare = 25;

    explicit SpectrumChart(AppContext &context, QWidget *parent = nullptr);
    ~SpectrumChart() override;

    // Follows the states of an address (either may be null).
    void bind(const std::weak_ptr<ChannelState> &channel, const std::weak_ptr<SpectrumState> &spectrum);

    const SpectrumChartModel &model() const { return _model; }
    // Builds the model from the states and redraws at once (benchmarks, tests, screenshots).
    void replotNow();
    int replotCount() const { return _replotCount; }
    QWidget *plotWidget() const;

    // The point of a frequency and level in plotWidget() coordinates.
    QPoint pointFor(double mhz, double dbuv) const;
    // The tooltip on show; empty when none.
    QString tooltipText() const { return _tooltip; }
    // The labels the axes draw, by position.
    QMap<double, QString> bottomAxisLabels() const;
    QMap<double, QString> leftAxisLabels() const;

    // The model of states as they are now (pure; the chart's own build uses it).
    static SpectrumChartModel buildModel(const ChannelState *channel, const SpectrumState *spectrum, quint32 passColor,
                                         quint32 noPassColor, const TvChannelTable *tvTable = nullptr);
    // The points the trace draws: the measured spots only, with a gap (NaN) wherever more than
    // kMaxTraceGapKHz lies between two measured spots.
    static QList<QPointF> tracePoints(const QList<QPointF> &spots);
    static constexpr qint64 kMaxTraceGapKHz = 250;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _onChannelChanged();
    void _scheduleReplot();
    void _replot();
    void _applyModel(const SpectrumState *spectrum);
    void _handlePointer(const QPointF &pos, bool tapUp);
    void _hideTooltip();
    bool _running() const;

    AppContext &_context;
    QCustomPlot *_plot = nullptr;
    SpectrumFillGraph *_spectrumGraph = nullptr;
    SpectrumUnderLayer *_under = nullptr;
    SpectrumOverlayLayer *_over = nullptr;
    QCPItemText *_unit = nullptr;
    SpectrumChartModel _model;
    QString _tooltip;
    QTimer _frameTimer;
    QElapsedTimer _sinceReplot;
    qint64 _lastReplotNs = 0;
    int _replotCount = 0;
    bool _dirty = true;
    bool _pressed = false;
    StateBinding<ChannelState> _channel{this, [this] { _onChannelChanged(); }};
    StateBinding<SpectrumState> _spectrum{this, [this] { _scheduleReplot(); }};
};

} // namespace airdeck
