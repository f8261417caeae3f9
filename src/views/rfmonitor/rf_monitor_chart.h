#pragma once

// The chart of the RF monitor: the last 30 seconds of the recording of the selected receiver
// channel (one series, or one per antenna), its squelch threshold as a red line, a dot on the
// selected point (the "↑" marker at the top when that point lies above the scale), the left axis
// in µV (one decade per 20 dB) and the elapsed time every 5 seconds along the bottom.
//
// While the recording stops, hovering shows the level under the pointer per series and a tap
// selects that point 100 ms later. Redraws are coalesced to at most one per screen frame.

#include "uikit/state_binding.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class QCustomPlot;
class QLabel;
class QMouseEvent;

namespace airdeck {

class AppContext;
class RfMonitorState;
class ChannelState;

inline constexpr quint32 kFreqMonitorColorA = 0xFF4AE6FA; // series A, or the only series
inline constexpr quint32 kFreqMonitorColorB = 0xFFFFAEC9; // series B
inline constexpr double kFreqMonitorWindowSeconds = 30;
inline constexpr double kFreqMonitorMaxDbuv = 70;

// ---- The chart's rules, as plain functions -----------------------------------------------------

struct RfMonitorRange {
    double min = 0;
    double max = 0;
    bool operator==(const RfMonitorRange &) const = default;
};

// The x range: the last 30 seconds once more than 30 have passed, else the first 30.
RfMonitorRange freqMonitorWindow(double startTime, double lastTime);
// "01:05" for 65: whole minutes and seconds, two digits each at least.
QString formatSecondsToMinutesAndSeconds(int seconds);
// The left label at a grid position: "1" at 0, "10" at 20, "100" at 40, "1000" at 60, "uV" at 70,
// else empty.
QString freqMonitorLeftLabel(double y);
// The grid positions along the bottom: the window's start and every second after it.
QList<double> freqMonitorGridPositions(const RfMonitorRange &window);
// The bottom labels of a window, by grid position (the window's start and every second after
// it): the elapsed time since the start of the recording, rounded to whole seconds, where it is
// a multiple of 5; a text equal to the one before is not repeated.
QMap<double, QString> freqMonitorBottomLabels(double startTime, const RfMonitorRange &window);
// The colour of the off-scale marker: red, green and blue × 0.6, rounded.
QColor freqMonitorMarkerColor(const QColor &seriesColor);

// The dot on the selected point of one series.
struct RfMonitorCursorMark {
    int series = 0; // 0 = A, 1 = B
    QPointF point;  // x in seconds, y in dBµV
    QColor color;
    bool offScale = false; // above the scale: the "↑" marker at the top
};

// ---- The chart ---------------------------------------------------------------------------------

class RfMonitorChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAxisReserve = 40;
    static constexpr int kTapDelayMs = 100;
    static constexpr int kFrameMs = 16;

    explicit RfMonitorChart(AppContext &context, QWidget *parent = nullptr);
    ~RfMonitorChart() override;

    // What the chart shows now (after the pending redraw, if any).
    RfMonitorRange xRange() const { return _window; }
    QMap<double, QString> bottomLabels() const { return _bottomLabels; }
    QMap<double, QString> leftLabels() const;
    int rfSeriesCount() const { return _seriesCount; }
    double squelchLine() const { return _squelch; }
    QList<RfMonitorCursorMark> cursorMarks() const { return _marks; }
    bool isTouchEnabled() const { return _touchEnabled; }
    // The index of the point last under the pointer (-1: none yet).
    int hoveredIndex() const { return _hoveredIndex; }
    // The text of the tooltip shown for a point (one line per series, in its colour).
    QString tooltipText(int index) const;
    // The position of a point in the chart's coordinates (tests and the gallery).
    QPoint pixelOf(double x, double y) const;
    // How many redraws the chart has made (the coalescing is checked against it).
    int redrawCount() const { return _redraws; }
    // Redraws now if a redraw is pending.
    void flush();

    QCustomPlot *plot() const { return _plot; }
    // The plot as a widget (where the pointer events go).
    QWidget *plotWidget() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _rebind();
    void _schedule();
    void _redraw();
    void _placeCaption();
    int _indexAt(const QPointF &pos) const;
    void _hover(const QMouseEvent *event);
    void _tap(const QMouseEvent *event);

    AppContext &_context;
    QCustomPlot *_plot;
    QLabel *_caption;
    QTimer _frame;
    int _address = 0;
    RfMonitorRange _window{0, kFreqMonitorWindowSeconds};
    QMap<double, QString> _bottomLabels;
    int _seriesCount = 1;
    double _squelch = 0;
    QList<RfMonitorCursorMark> _marks;
    bool _touchEnabled = true;
    int _hoveredIndex = -1;
    int _redraws = 0;

    StateBinding<RfMonitorState> _monitorBinding{this, [this] { _schedule(); }};
    StateBinding<ChannelState> _channelBinding{this, [this] { _schedule(); }};
};

} // namespace airdeck
