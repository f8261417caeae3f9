/*
 * Draws the RF monitor chart and holds its rules as plain functions: the x window, the grid
 * positions, the left and bottom labels and the off-scale marker colour. The widget binds to the
 * monitor and channel state of the selected address. A change of selection or scan rows runs
 * _rebind, and any state change calls _schedule. Both only start a single-shot frame timer whose
 * timeout runs _redraw, which reads the bound state and refreshes the axes, the three graphs and
 * the cursor marks. Pointer events on the plot reach eventFilter, which routes moves to the
 * tooltip and releases to a delayed point selection.
 */
#include "views/rfmonitor/rf_monitor_chart.h"

#include "l10n/app_localizations.h"
#include "protocol/receiver_texts.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/rf_monitor_state.h"
#include "state/state_registry.h"
#include "uikit/kit_style.h"
#include "uikit/theme.h"
#include "views/rfmonitor/symbol_painter.h"

#include <QLabel>
#include <QMouseEvent>
#include <QToolTip>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace airdeck {

namespace {

const QColor kGridColor(255, 255, 255, 28);
const QColor kAxisColor(255, 255, 255, 90);
const QColor kLabelColor = QColor::fromRgba(0xFFB1CBCE);
// Left grid lines every 10 dBµV from 0 to the maximum; only some of them get a label (see
// freqMonitorLeftLabel).
constexpr double kLeftGridStep = 10;
constexpr double kBottomGridStep = 1;
constexpr qreal kDotRadius = 2;
constexpr qreal kDotRing = 3;
constexpr double kRangeSlack = 1e-4; // s

// Series 0 takes colour A; every other index takes colour B.
QColor seriesColor(int series)
{
    return QColor::fromRgba(series == 0 ? kFreqMonitorColorA : kFreqMonitorColorB);
}

// The dots of the selected points, drawn over the series: a small circle with a white ring, or
// the off-scale marker at the top of the plot.
class CursorMarksItem : public QCPAbstractItem {
public:
    // Not selectable, and selectTest below always answers -1, so clicks on the marks never select
    // this item.
    explicit CursorMarksItem(QCustomPlot *plot) : QCPAbstractItem(plot) { setSelectable(false); }

    // Replaced by _redraw before each replot; the item only paints what it holds.
    QList<RfMonitorCursorMark> marks;

    double selectTest(const QPointF &, bool, QVariant *) const override { return -1; }

protected:
    // The plot area, widened by half a marker on both sides: the selected point is often the
    // newest, on the right edge, and its marker stays whole there.
    QRect clipRect() const override
    {
        // Half the symbol size plus one pixel covers rounding, so the widened clip keeps a marker
        // centred on the plot edge whole.
        const int half = int(SymbolPainter::kDefaultSize / 2) + 1;
        return parentPlot()->axisRect()->rect().adjusted(-half, 0, half, 0);
    }

    void draw(QCPPainter *painter) override
    {
        QCPAxis *x = parentPlot()->xAxis;
        QCPAxis *y = parentPlot()->yAxis;
        const QRectF area = parentPlot()->axisRect()->rect();
        for (const RfMonitorCursorMark &mark : marks) {
            const QPointF at(x->coordToPixel(mark.point.x()), y->coordToPixel(mark.point.y()));
            if (mark.offScale) {
                SymbolPainter(QStringLiteral("\u2191"), freqMonitorMarkerColor(mark.color)).draw(*painter, at, area);
                continue;
            }
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setBrush(Qt::NoBrush);
            // The ring's stroke is centred at radius kDotRadius + kDotRing / 2 = 3.5, so with
            // width 3 it covers radii 2 to 5 and its inner edge meets the filled dot of radius 2.
            painter->setPen(QPen(Qt::white, kDotRing));
            painter->drawEllipse(at, kDotRadius + kDotRing / 2, kDotRadius + kDotRing / 2);
            painter->setPen(Qt::NoPen);
            painter->setBrush(mark.color);
            painter->drawEllipse(at, kDotRadius, kDotRadius);
            // save/restore leave the pen, brush and antialiasing as they were for the next mark
            // and for the items drawn later.
            painter->restore();
        }
    }
};

QCPGraph *makeLine(QCustomPlot *plot, const QColor &color, qreal width)
{
    // Graphs are numbered in the order they are added; _redraw reaches them by those numbers.
    QCPGraph *graph = plot->addGraph();
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    graph->setPen(pen);
    graph->setLineStyle(QCPGraph::lsLine);
    graph->setScatterStyle(QCPScatterStyle::ssNone);
    // Adaptive sampling is off, so every point is drawn and no spike is merged away.
    graph->setAdaptiveSampling(false);
    return graph;
}

void setSeries(QCPGraph *graph, const QList<QPointF> &points)
{
    QVector<double> xs;
    QVector<double> ys;
    xs.reserve(points.size());
    ys.reserve(points.size());
    for (const QPointF &p : points) {
        xs << p.x();
        ys << p.y();
    }
    // The true flag tells the graph that the data is already sorted by x, so the points must
    // arrive in ascending time.
    graph->setData(xs, ys, true);
}

} // namespace

// ---- Rules -------------------------------------------------------------------------------------

RfMonitorRange freqMonitorWindow(double startTime, double lastTime)
{
    // Example: start 100, last 145: 45 > 30 gives {115, 145}; start 100, last 110 gives {100,
    // 130}. At exactly 30 both branches give the same range.
    if (lastTime - startTime > kFreqMonitorWindowSeconds) {
        return {lastTime - kFreqMonitorWindowSeconds, lastTime};
    }
    return {startTime, startTime + kFreqMonitorWindowSeconds};
}

QString formatSecondsToMinutesAndSeconds(int seconds)
{
    // 65 splits into 1 and 5, which addressText turns into the two parts of "01:05".
    const int minutes = seconds / 60;
    const int rest = seconds % 60;
    return ReceiverTexts::addressText(minutes) + QLatin1Char(':') + ReceiverTexts::addressText(rest);
}

QString freqMonitorLeftLabel(double y)
{
    // Only positions within 1e-6 of a whole number count: 20.0000001 rounds to 20 and gets "10",
    // while 25 is whole but falls to the default and stays empty.
    const long position = std::lround(y);
    if (std::abs(y - double(position)) > 1e-6) {
        return {};
    }
    switch (position) {
    case 0:
        return QStringLiteral("1");
    case 20:
        return QStringLiteral("10");
    case 40:
        return QStringLiteral("100");
    case 60:
        return QStringLiteral("1000");
    case 70:
        return AppLocalizations::of().unitMicroVolt();
    default:
        return {};
    }
}

QList<double> freqMonitorGridPositions(const RfMonitorRange &window)
{
    // Times are seconds since the epoch: allow for rounding when counting the steps.
    const int steps = int(std::floor((window.max - window.min) / kBottomGridStep + 1e-4));
    QList<double> positions;
    for (int k = 0; k <= steps; ++k) {
        // Example: the window {115, 145} gives 30 steps and 31 positions, 115 to 145 inclusive.
        positions << window.min + k * kBottomGridStep;
    }
    return positions;
}

QMap<double, QString> freqMonitorBottomLabels(double startTime, const RfMonitorRange &window)
{
    QMap<double, QString> labels;
    QString last;
    for (const double x : freqMonitorGridPositions(window)) {
        // Elapsed time is measured from the recording start, not from the window start. With start
        // 100 and window {115, 145}, x = 115 gives 15 and "00:15", x = 116 is skipped, and
        // positions before the start are dropped.
        const long elapsed = std::lround(x - startTime);
        if (elapsed % 5 != 0 || elapsed < 0) {
            continue;
        }
        const QString text = formatSecondsToMinutesAndSeconds(int(elapsed));
        // With a fractional start, neighbouring positions can round to the same second; only the
        // first of them keeps the text.
        if (text == last) {
            continue;
        }
        last = text;
        labels.insert(x, text);
    }
    return labels;
}

QColor freqMonitorMarkerColor(const QColor &seriesColor)
{
    // Each channel is scaled and rounded, e.g. 200 becomes 120; alpha is kept unchanged.
    auto dark = [](int c) { return int(std::lround(c * 0.6)); };
    return QColor(dark(seriesColor.red()), dark(seriesColor.green()), dark(seriesColor.blue()), seriesColor.alpha());
}

// ---- RfMonitorChart --------------------------------------------------------------------------

RfMonitorChart::RfMonitorChart(AppContext &context, QWidget *parent)
    : QWidget(parent), _context(context), _plot(new QCustomPlot(this)), _caption(new QLabel(this))
{
    setObjectName(QStringLiteral("rfMonitorChart"));
    setAccessibleName(AppLocalizations::of().tabRfMonitor());
    setMinimumSize(320, 200);
    _plot->setObjectName(QStringLiteral("rfMonitorPlot"));
    _plot->setAccessibleName(AppLocalizations::of().tabRfMonitor());
    _plot->setBackground(Qt::NoBrush);
    // With no background brush and the widget not opaque, the parent's background shows through
    // the plot.
    _plot->setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Tracking sends MouseMove events with no button held, so hovering alone shows tooltips.
    _plot->setMouseTracking(true);
    // eventFilter below only watches this plot and passes every event on.
    _plot->installEventFilter(this);
    _plot->setNoAntialiasingOnDrag(true);
    _plot->setPlottingHints(QCP::phCacheLabels);

    QCPAxisRect *area = _plot->axisRect();
    // Margins are fixed: kAxisReserve on the left and bottom for the tick labels, 8 on top.
    area->setAutoMargins(QCP::msNone);
    // Room on the right for half of the last bottom label (a label that would be cut is not drawn).
    area->setMargins(QMargins(kAxisReserve, 8, 24, kAxisReserve));
    for (QCPAxis *axis : {_plot->xAxis, _plot->yAxis}) {
        axis->setBasePen(QPen(kAxisColor, 1));
        axis->setTickPen(Qt::NoPen);
        axis->setSubTickPen(Qt::NoPen);
        axis->setTickLabelColor(kLabelColor);
        axis->setTickLabelFont(KitStyle::font(12));
        axis->grid()->setPen(QPen(kGridColor, 1));
        axis->grid()->setZeroLinePen(Qt::NoPen);
        axis->grid()->setVisible(true);
    }
    auto left = QSharedPointer<QCPAxisTickerText>::create();
    left->setSubTickCount(0);
    // Ticks at 0, 10, …, 70: eight grid lines, of which 0, 20, 40, 60 and 70 are labelled and the
    // rest stay blank.
    for (double y = 0; y <= kFreqMonitorMaxDbuv; y += kLeftGridStep) {
        left->addTick(y, freqMonitorLeftLabel(y));
    }
    _plot->yAxis->setTicker(left);
    _plot->yAxis->setRange(0, kFreqMonitorMaxDbuv);
    auto bottom = QSharedPointer<QCPAxisTickerText>::create();
    bottom->setSubTickCount(0);
    // Empty here; _redraw fills it anew for each window.
    _plot->xAxis->setTicker(bottom);

    // The creation order is relied on: graph(0) is the squelch, graph(1) series A, graph(2) series
    // B, and item(0) the marks. Reordering these lines breaks _redraw.
    makeLine(_plot, QColor(Qt::red), 2);      // the squelch line
    makeLine(_plot, seriesColor(0), 1.5);     // series A
    makeLine(_plot, seriesColor(1), 1.5);     // series B
    auto *marks = new CursorMarksItem(_plot); // the selected points, over the series
    marks->setClipToAxisRect(true);

    _caption->setObjectName(QStringLiteral("rfMonitorTimeCaption"));
    _caption->setText(AppLocalizations::of().timeSecs());
    _caption->setFont(KitStyle::font(12));
    _caption->setStyleSheet(QStringLiteral("color: %1;").arg(kLabelColor.name()));
    // Its position is set in _placeCaption on each resize.
    _caption->adjustSize();

    // A single-shot 16 ms timer coalesces redraws: any number of _schedule calls before it fires
    // give one _redraw.
    _frame.setSingleShot(true);
    _frame.setInterval(kFrameMs);
    connect(&_frame, &QTimer::timeout, this, &RfMonitorChart::_redraw);

    connect(&_context.values().selectedAddress, &ObservableInt::changed, this, [this] { _rebind(); });
    connect(&_context.registry().scanRows(), &ObservableScanRows::changed, this, [this] { _rebind(); });
    // _rebind also starts the timer, so this immediate redraw is followed by one more when the
    // timer fires.
    _rebind();
    _redraw();
}

RfMonitorChart::~RfMonitorChart() = default;

void RfMonitorChart::_rebind()
{
    _address = _context.values().selectedAddress.value();
    std::shared_ptr<RfMonitorState> monitor;
    std::shared_ptr<ChannelState> channel;
    // An address below 1 means no selection, and both pointers stay null. rfMonitorHolder is
    // dereferenced without a check for any address of 1 or more, while channelHolder may return
    // nothing.
    if (_address >= 1) {
        monitor = _context.registry().rfMonitorHolder(_address)->read();
        if (const auto holder = _context.registry().channelHolder(_address)) {
            channel = holder->read();
        }
    }
    // Each binding is replaced only when the state object itself changed, so a scan-row change
    // that keeps the same objects rebinds nothing.
    if (monitor != _monitorBinding.lock()) {
        _monitorBinding.bind(monitor);
    }
    if (channel != _channelBinding.lock()) {
        _channelBinding.bind(channel);
    }
    _schedule();
}

void RfMonitorChart::_schedule()
{
    // An already running timer is not restarted, so later requests do not push the redraw further
    // back.
    if (!_frame.isActive()) {
        _frame.start();
    }
}

void RfMonitorChart::flush()
{
    // With no redraw pending this does nothing, and redrawCount stays the same.
    if (_frame.isActive()) {
        _frame.stop();
        _redraw();
    }
}

void RfMonitorChart::_redraw()
{
    const std::shared_ptr<RfMonitorState> monitor = _monitorBinding.lock();
    const std::shared_ptr<ChannelState> channel = _channelBinding.lock();
    // With no monitor, the window falls back to {0, 30}, one series, and hover and tap enabled.
    const double start = monitor ? monitor->startTime : 0;
    const double last = monitor ? monitor->lastTime : 0;
    const bool dual = monitor && monitor->isDualAntenna;
    _window = freqMonitorWindow(start, last);
    _squelch = channel ? channel->dBuVSQ() : 0;
    _seriesCount = dual ? 2 : 1;
    _touchEnabled = !monitor || monitor->chartState != SpectrumChartState::running;

    // A hair wider than the window, so that the label at its right end is not lost to rounding.
    _plot->xAxis->setRange(_window.min - kRangeSlack, _window.max + kRangeSlack);
    _bottomLabels = freqMonitorBottomLabels(start, _window);
    // The cast holds because the constructor installed a text ticker on the x axis.
    auto ticker = qSharedPointerCast<QCPAxisTickerText>(_plot->xAxis->ticker());
    ticker->clear();
    for (const double x : freqMonitorGridPositions(_window)) {
        // The keys match exactly because freqMonitorBottomLabels uses the same positions;
        // unlabelled positions get an empty string and show only a grid line.
        ticker->addTick(x, _bottomLabels.value(x));
    }

    QCPGraph *squelch = _plot->graph(0);
    squelch->setVisible(channel != nullptr);
    // The squelch is drawn as a two-point horizontal line across the whole window.
    squelch->setData(QVector<double>{_window.min, _window.max}, QVector<double>{_squelch, _squelch}, true);
    setSeries(_plot->graph(1), monitor ? monitor->spotListA : QList<QPointF>());
    setSeries(_plot->graph(2), dual ? monitor->spotListB : QList<QPointF>());
    _plot->graph(2)->setVisible(dual);

    // Each series can contribute a mark for every point whose time equals cursorTime exactly; a
    // point above the scale becomes an off-scale marker.
    _marks.clear();
    if (monitor) {
        const QList<const QList<QPointF> *> series =
            dual ? QList<const QList<QPointF> *>{&monitor->spotListA, &monitor->spotListB}
                 : QList<const QList<QPointF> *>{&monitor->spotListA};
        for (int s = 0; s < series.size(); ++s) {
            for (const QPointF &p : *series[s]) {
                if (p.x() == monitor->cursorTime) {
                    _marks << RfMonitorCursorMark{s, p, seriesColor(s), p.y() > kFreqMonitorMaxDbuv};
                }
            }
        }
    }
    // item(0) is the CursorMarksItem created in the constructor, the only item added.
    static_cast<CursorMarksItem *>(_plot->item(0))->marks = _marks;

    ++_redraws;
    // Repaints now instead of queueing, so the chart shows the new state as soon as _redraw
    // returns.
    _plot->replot(QCustomPlot::rpImmediateRefresh);
}

QWidget *RfMonitorChart::plotWidget() const
{
    return _plot;
}

QMap<double, QString> RfMonitorChart::leftLabels() const
{
    QMap<double, QString> labels;
    const auto ticker = qSharedPointerCast<QCPAxisTickerText>(_plot->yAxis->ticker());
    // Only labelled ticks are kept: 0, 20, 40, 60 and 70.
    for (auto it = ticker->ticks().cbegin(); it != ticker->ticks().cend(); ++it) {
        if (!it.value().isEmpty()) {
            labels.insert(it.key(), it.value());
        }
    }
    return labels;
}

QString RfMonitorChart::tooltipText(int index) const
{
    const std::shared_ptr<RfMonitorState> monitor = _monitorBinding.lock();
    if (!monitor) {
        return {};
    }
    QStringList lines;
    const QList<const QList<QPointF> *> series =
        monitor->isDualAntenna ? QList<const QList<QPointF> *>{&monitor->spotListA, &monitor->spotListB}
                               : QList<const QList<QPointF> *>{&monitor->spotListA};
    for (int s = 0; s < series.size(); ++s) {
        // Each series is checked on its own, since series B may hold fewer points than A.
        if (index < 0 || index >= series[s]->size()) {
            continue;
        }
        // One centred line per series, in the series colour; the level text is HTML-escaped
        // because the tooltip is rich text.
        lines << QStringLiteral("<div align=\"center\" style=\"color:%1; font-weight:bold; font-size:15px;\">%2</div>")
                     .arg(seriesColor(s).name(),
                          ReceiverTexts::microvoltText(series[s]->at(index).y()).toHtmlEscaped());
    }
    return lines.join(QString());
}

QPoint RfMonitorChart::pixelOf(double x, double y) const
{
    const QPointF inPlot(_plot->xAxis->coordToPixel(x), _plot->yAxis->coordToPixel(y));
    // The plot is a child of this widget, so plot pixels are mapped into the chart's coordinates.
    return _plot->mapTo(this, inPlot.toPoint());
}

int RfMonitorChart::_indexAt(const QPointF &pos) const
{
    const std::shared_ptr<RfMonitorState> monitor = _monitorBinding.lock();
    // Hits are searched in series A only; the same index is then used for series B.
    if (!monitor || monitor->spotListA.isEmpty() || !_plot->axisRect()->rect().contains(pos.toPoint())) {
        return -1;
    }
    const double x = _plot->xAxis->pixelToCoord(pos.x());
    const QList<QPointF> &a = monitor->spotListA;
    // lower_bound needs A sorted by x and finds the first point at or after the pointer's time.
    // Example: points at 10, 11, 12 and pointer at 11.4 give index 2; 0.4 < 0.6, so index 1 is
    // chosen. A tie goes to the later point.
    const auto after = std::lower_bound(a.begin(), a.end(), x, [](const QPointF &p, double v) { return p.x() < v; });
    int index = int(after - a.begin());
    // A pointer past the last point takes the last point.
    if (index >= a.size()) {
        index = int(a.size()) - 1;
    } else if (index > 0 && (x - a[index - 1].x()) < (a[index].x() - x)) {
        index -= 1;
    }
    // Only points inside the window can be under the pointer.
    if (a[index].x() < _window.min || a[index].x() > _window.max) {
        return -1;
    }
    return index;
}

void RfMonitorChart::_hover(const QMouseEvent *event)
{
    // While recording, no tooltip is shown and the hovered index is left as it was.
    if (!_touchEnabled) {
        QToolTip::hideText();
        return;
    }
    const int index = _indexAt(event->position());
    if (index < 0) {
        QToolTip::hideText();
        return;
    }
    // Kept only on a hit, so moving off the points leaves the last hovered index.
    _hoveredIndex = index;
    QToolTip::showText(event->globalPosition().toPoint(), tooltipText(index), _plot);
}

void RfMonitorChart::_tap(const QMouseEvent *event)
{
    if (!_touchEnabled || event->button() != Qt::LeftButton) {
        return;
    }
    // A release that is not over a point falls back to the last hovered point.
    const int atRelease = _indexAt(event->position());
    if (atRelease >= 0) {
        _hoveredIndex = atRelease;
    }
    const int index = _hoveredIndex;
    if (index < 0) {
        return;
    }
    // Only a weak pointer is kept, so the delayed call neither keeps the state alive nor touches
    // it once it is gone. The running check is done again when the call fires.
    const std::weak_ptr<RfMonitorState> weak = _monitorBinding.lock();
    // Passing this as the context drops the call if the chart is destroyed first.
    QTimer::singleShot(kTapDelayMs, this, [weak, index] {
        const auto monitor = weak.lock();
        if (monitor && monitor->chartState != SpectrumChartState::running) {
            monitor->selectSpotOnChart(index);
        }
    });
}

bool RfMonitorChart::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _plot) {
        switch (event->type()) {
        case QEvent::MouseMove:
            _hover(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseButtonRelease:
            _tap(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::Leave:
            QToolTip::hideText();
            break;
        default:
            break;
        }
    }
    // The filter never consumes events, so the plot still gets every event.
    return QWidget::eventFilter(watched, event);
}

void RfMonitorChart::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The plot fills the whole widget, and the caption sits over it.
    _plot->setGeometry(rect());
    _placeCaption();
}

void RfMonitorChart::_placeCaption()
{
    _caption->adjustSize();
    // The caption's left edge, not its centre, is at the middle of the width, 4 pixels above the
    // bottom; raise keeps it above the plot.
    _caption->move(width() / 2, height() - 4 - _caption->height());
    _caption->raise();
}

} // namespace airdeck
