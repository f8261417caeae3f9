#include "views/spectrum/spectrum_chart.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "protocol/receiver_texts.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/channel_state.h"
#include "state/spectrum_state.h"
#include "state/tv_channel_table.h"
#include "state/tv_reference.h"
#include "uikit/theme.h"
#include "views/spectrum/spectrum_rules.h"

#include <QEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace airdeck {

namespace {

constexpr QRgb kSpectrumColor = 0xFF53FF59;
// The area below the spectrum: the same green at 30 % opacity.
constexpr QRgb kSpectrumFillColor = 0x4D53FF59;
constexpr QRgb kSquelchColor = 0xFFFF0000;
constexpr QRgb kAxisTextColor = 0xFFC4C7C7;
constexpr QRgb kAxisLineColor = 0xFF5F6368;
constexpr QRgb kTooltipColor = 0xCC5F6368;
constexpr QRgb kCursorBlue = 0xFF2196F3;
// The vertical grid at the frequency ticks.
constexpr QRgb kGridColor = 0x30FFFFFF;
// The TV bands, laid over the background in turns, and their channel numbers.
constexpr int kBandTintAlpha[2] = {22, 11};
constexpr QRgb kBandLabelColor = 0xFF9AA0A6;
constexpr int kBandLabelMinPx = 16; // narrower bands carry no number

// A translucent white over the background, as one opaque colour: an opaque fill is a plain copy
// for the raster engine, a translucent one a blend per pixel.
QColor tintOverBackground(int alpha)
{
    const QColor bg = Theme::background();
    auto mix = [alpha](int c) { return (c * (255 - alpha) + 255 * alpha + 127) / 255; };
    return QColor(mix(bg.red()), mix(bg.green()), mix(bg.blue()));
}

// The series colour darkened for the off-scale marker: red, green and blue × 0.6, rounded.
QColor darkened(const QColor &c)
{
    return QColor(qRound(c.red() * 0.6), qRound(c.green() * 0.6), qRound(c.blue() * 0.6), c.alpha());
}

// The raster engine blends a translucent fill of more device rows than this on its thread pool, and
// that hand-off costs more than the blend itself at this size: such fills go in pieces.
constexpr int kBlendRows = 64;

// Fills a rectangle without antialiasing, a translucent colour in pieces of at most kBlendRows device
// rows.
void fillUnpooled(QPainter *painter, const QRectF &rect, const QColor &color)
{
    if (color.alpha() == 255) {
        painter->fillRect(rect, color);
        return;
    }
    const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const double step = kBlendRows / dpr;
    for (double y = rect.top(); y < rect.bottom(); y += step) {
        painter->fillRect(QRectF(rect.left(), y, rect.width(), std::min(step, rect.bottom() - y)), color);
    }
}

} // namespace

// The spectrum as a line with the area below it. QCustomPlot's own brush fill builds a polygon
// over every point and costs seconds per redraw at this density. This one reduces the line to the
// highest point of each pixel column (as the line is drawn) and fills the area below it with
// rectangles on the device-pixel grid, without antialiasing: a band across the whole width up to
// the lowest column top, then one rectangle per run of columns of equal height, each at most
// kBlendRows device rows tall.
class SpectrumFillGraph : public QCPGraph {
public:
    SpectrumFillGraph(QCPAxis *keyAxis, QCPAxis *valueAxis) : QCPGraph(keyAxis, valueAxis) {}

protected:
    void drawFill(QCPPainter *painter, QVector<QPointF> *lines) const override
    {
        if (!lines || lines->size() < 2) {
            return;
        }
        const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QRect clip = clipRect();
        const int left = clip.left();
        const int columns = clip.width();
        // Rows in device pixels.
        const int clipTop = int(std::floor(clip.top() * dpr));
        const int bottom = std::min(int(std::lround(mValueAxis->coordToPixel(mValueAxis->range().lower) * dpr)),
                                    int(std::ceil((clip.top() + clip.height()) * dpr)));
        if (columns <= 0 || bottom <= clipTop) {
            return;
        }
        _tops.assign(size_t(columns), std::numeric_limits<double>::infinity());
        auto lift = [this, left, columns](double x, double y) {
            const int c = int(std::floor(x)) - left;
            if (c >= 0 && c < columns && y < _tops[size_t(c)]) {
                _tops[size_t(c)] = y;
            }
        };
        const QPointF *p = lines->constData();
        const qsizetype n = lines->size();
        for (qsizetype i = 0; i + 1 < n; ++i) {
            const QPointF a = p[i];
            const QPointF b = p[i + 1];
            lift(a.x(), a.y());
            // A segment that spans pixel columns (sparse data) lifts each column it crosses.
            const double x0 = std::min(a.x(), b.x());
            const double x1 = std::max(a.x(), b.x());
            const int c0 = std::max(int(std::floor(x0)) + 1, left);
            const int c1 = std::min(int(std::floor(x1)), left + columns - 1);
            for (int c = c0; c <= c1; ++c) {
                const double t = (double(c) - a.x()) / (b.x() - a.x());
                lift(c, a.y() + t * (b.y() - a.y()));
            }
        }
        lift(p[n - 1].x(), p[n - 1].y());

        // The first device row each column fills; bottom = none.
        _rows.resize(size_t(columns));
        int base = clipTop;
        for (int c = 0; c < columns; ++c) {
            const double top = _tops[size_t(c)];
            const int row = std::isfinite(top) ? std::clamp(int(std::lround(top * dpr)), clipTop, bottom) : bottom;
            _rows[size_t(c)] = row;
            base = std::max(base, row);
        }
        _rects.clear();
        // Columns [c0, c1) from a device row down to another, in pieces of at most kBlendRows rows.
        auto addRect = [this, left, dpr](int c0, int c1, int top, int end) {
            const int x0 = int(std::lround((left + c0) * dpr));
            const int x1 = int(std::lround((left + c1) * dpr));
            for (int y = top; y < end; y += kBlendRows) {
                _rects.append(QRect(x0, y, x1 - x0, std::min(kBlendRows, end - y)));
            }
        };
        addRect(0, columns, base, bottom);
        for (int c = 0; c < columns;) {
            int run = c + 1;
            while (run < columns && _rows[size_t(run)] == _rows[size_t(c)]) {
                ++run;
            }
            if (_rows[size_t(c)] < base) {
                addRect(c, run, _rows[size_t(c)], base);
            }
            c = run;
        }
        if (_rects.isEmpty()) {
            return;
        }
        // (Antialiasing off first: the painter shifts its transform by half a pixel for it.)
        painter->setAntialiasing(false);
        const QTransform transform = painter->transform();
        painter->setTransform(QTransform::fromScale(1 / dpr, 1 / dpr) * transform);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor::fromRgba(kSpectrumFillColor));
        painter->drawRects(_rects.constData(), int(_rects.size()));
        painter->setTransform(transform);
        applyDefaultAntialiasingHint(painter);
    }

private:
    mutable std::vector<double> _tops;
    mutable std::vector<int> _rows;
    mutable QVector<QRect> _rects;
};

// Below the spectrum: the TV bands and the squelch line.
class SpectrumUnderLayer : public QCPLayerable {
public:
    SpectrumUnderLayer(QCustomPlot *plot, const QString &layer) : QCPLayerable(plot, layer) {}

    std::optional<double> squelchDbuv;
    QList<SpectrumTvBand> bands;

protected:
    QRect clipRect() const override { return mParentPlot->axisRect()->rect(); }
    void applyDefaultAntialiasingHint(QCPPainter *painter) const override { painter->setAntialiasing(true); }
    void draw(QCPPainter *painter) override
    {
        QCPAxis *x = mParentPlot->xAxis;
        QCPAxis *y = mParentPlot->yAxis;
        _drawBands(painter, x);
        if (!squelchDbuv) {
            return;
        }
        QPen pen(QColor::fromRgba(kSquelchColor), 2);
        pen.setCapStyle(Qt::SquareCap);
        painter->setPen(pen);
        const double py = y->coordToPixel(*squelchDbuv);
        painter->drawLine(QPointF(x->coordToPixel(x->range().lower), py),
                          QPointF(x->coordToPixel(x->range().upper), py));
    }

private:
    void _drawBands(QCPPainter *painter, QCPAxis *x)
    {
        if (bands.isEmpty()) {
            return;
        }
        const QRect area = clipRect();
        painter->setAntialiasing(false);
        QFont font = painter->font();
        font.setPixelSize(10);
        painter->setFont(font);
        const QColor tints[2] = {tintOverBackground(kBandTintAlpha[0]), tintOverBackground(kBandTintAlpha[1])};
        for (const SpectrumTvBand &band : std::as_const(bands)) {
            const double left = std::round(x->coordToPixel(band.start));
            const double right = std::round(x->coordToPixel(band.end));
            if (right <= left) {
                continue;
            }
            painter->fillRect(QRectF(left, area.top(), right - left, area.height()), tints[band.channel % 2]);
            if (right - left >= kBandLabelMinPx) {
                painter->setPen(QColor::fromRgba(kBandLabelColor));
                painter->drawText(QRectF(left, area.top() + 2, right - left, 14), Qt::AlignHCenter | Qt::AlignTop,
                                  QString::number(band.channel));
            }
        }
        painter->setAntialiasing(true);
    }
};

// Above the spectrum: the result lines, the cursor and the tooltip.
class SpectrumOverlayLayer : public QCPLayerable {
public:
    SpectrumOverlayLayer(QCustomPlot *plot, const QString &layer) : QCPLayerable(plot, layer) {}

    QList<SpectrumResultLine> lines;
    std::optional<QPointF> cursor; // MHz, dBµV
    bool cursorOffScale = false;
    QString tooltip;
    double tooltipX = 0;            // MHz
    std::optional<QPointF> touched; // MHz, dBµV

protected:
    QRect clipRect() const override { return mParentPlot->axisRect()->rect(); }
    void applyDefaultAntialiasingHint(QCPPainter *painter) const override { painter->setAntialiasing(true); }
    void draw(QCPPainter *painter) override
    {
        QCPAxis *x = mParentPlot->xAxis;
        QCPAxis *y = mParentPlot->yAxis;
        const QRect area = clipRect();
        const double y0 = y->coordToPixel(0);
        const double y70 = y->coordToPixel(SpectrumChart::kMaxDbuv);
        // Each line 2 pixels wide, as rectangles: a stroked line this tall is blended on the raster
        // engine's thread pool.
        painter->setAntialiasing(false);
        // On whole pixels, as the unantialiased stroke places them.
        const double top = std::round(y70);
        const double height = std::round(y0) - top;
        for (const SpectrumResultLine &line : std::as_const(lines)) {
            const double px = std::round(x->coordToPixel(line.frequency) - 1);
            fillUnpooled(painter, QRectF(px, top, 2, height), line.color);
        }
        painter->setAntialiasing(true);
        if (cursor) {
            const double px = x->coordToPixel(cursor->x());
            const QColor green = QColor::fromRgba(kSpectrumColor);
            if (cursorOffScale) {
                // "↑" on a darkened disc of diameter 20 at the top of the chart.
                const QPointF centre(px, y70 + 10);
                painter->setPen(Qt::NoPen);
                painter->setBrush(darkened(green));
                painter->drawEllipse(centre, 10, 10);
                QFont font = painter->font();
                font.setPixelSize(20);
                font.setWeight(QFont::DemiBold);
                painter->setFont(font);
                painter->setPen(Qt::white);
                painter->drawText(QRectF(centre.x() - 10, centre.y() - 12, 20, 24), Qt::AlignCenter,
                                  QStringLiteral("\u2191"));
            } else {
                const QPointF centre(px, y->coordToPixel(cursor->y()));
                painter->setBrush(Qt::NoBrush);
                painter->setPen(QPen(Qt::white, 3));
                painter->drawEllipse(centre, 3.5, 3.5);
                painter->setPen(Qt::NoPen);
                painter->setBrush(green);
                painter->drawEllipse(centre, 2, 2);
            }
        }
        if (!tooltip.isEmpty()) {
            QFont font = painter->font();
            font.setPixelSize(14);
            font.setBold(true);
            painter->setFont(font);
            const QFontMetricsF metrics(font);
            const QSizeF text = metrics.size(0, tooltip);
            const QSizeF box(text.width() + 16, text.height() + 12);
            // Above the plot, centred on the touched x, kept inside the chart.
            double left = x->coordToPixel(tooltipX) - box.width() / 2;
            left = std::clamp(left, double(area.left()), std::max(double(area.left()), area.right() - box.width()));
            const QRectF rect(QPointF(left, area.top() + 4), box);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor::fromRgba(kTooltipColor));
            painter->drawRoundedRect(rect, 4, 4);
            painter->setPen(Qt::white);
            painter->drawText(rect, Qt::AlignCenter, tooltip);
        }
        if (touched) {
            // The touched point: a blue 1-pixel square, no vertical line.
            painter->setAntialiasing(false);
            painter->fillRect(QRectF(x->coordToPixel(touched->x()), y->coordToPixel(touched->y()), 1, 1),
                              QColor::fromRgba(kCursorBlue));
        }
    }
};

SpectrumChart::SpectrumChart(AppContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(QStringLiteral("freqSpectrumChart"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _plot = new QCustomPlot(this);
    _plot->setObjectName(QStringLiteral("spectrumPlot"));
    _plot->setAccessibleName(tr("Spectrum chart"));
    _plot->setMouseTracking(true);
    _plot->installEventFilter(this);
    _plot->setBackground(Qt::transparent);
    _plot->setAttribute(Qt::WA_OpaquePaintEvent, false);
    _plot->setPlottingHint(QCP::phCacheLabels, true);
    layout->addWidget(_plot);

    QCPAxisRect *rect = _plot->axisRect();
    rect->setAutoMargins(QCP::msNone);
    // 40 pixels for the labels on the left and at the bottom; room for the end label on the right.
    rect->setMargins(QMargins(40, 12, 48, 40));
    for (QCPAxis *axis : {_plot->xAxis, _plot->yAxis}) {
        axis->grid()->setVisible(axis == _plot->xAxis); // a light vertical grid at the frequency ticks
        axis->grid()->setPen(QPen(QColor::fromRgba(kGridColor), 1, Qt::SolidLine));
        axis->grid()->setZeroLinePen(Qt::NoPen);
        axis->grid()->setSubGridVisible(false);
        axis->setBasePen(QPen(QColor::fromRgba(kAxisLineColor)));
        axis->setTickPen(Qt::NoPen);
        axis->setSubTickPen(Qt::NoPen);
        axis->setTickLabelColor(QColor::fromRgba(kAxisTextColor));
        QFont font = axis->tickLabelFont();
        font.setPixelSize(12);
        axis->setTickLabelFont(font);
        axis->setTicker(QSharedPointer<QCPAxisTickerText>(new QCPAxisTickerText));
    }
    _plot->yAxis->setRange(0, kMaxDbuv);
    qSharedPointerCast<QCPAxisTickerText>(_plot->yAxis->ticker())->setTicks(spectrumLeftLabels());

    // Below the grid: the TV bands are opaque and would hide its lines.
    _plot->addLayer(QStringLiteral("spectrumUnder"), _plot->layer(QStringLiteral("grid")), QCustomPlot::limBelow);
    _plot->addLayer(QStringLiteral("spectrumOver"), _plot->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    _under = new SpectrumUnderLayer(_plot, QStringLiteral("spectrumUnder"));
    _spectrumGraph = new SpectrumFillGraph(_plot->xAxis, _plot->yAxis);
    _spectrumGraph->setPen(QPen(QColor::fromRgba(kSpectrumColor), 1));
    // Each measured level as a step centred on its frequency: a coarse sweep shows what it
    // measured, not a line drawn through frequencies it skipped.
    _spectrumGraph->setLineStyle(QCPGraph::lsStepCenter);
    _spectrumGraph->setScatterStyle(QCPScatterStyle::ssNone);
    _over = new SpectrumOverlayLayer(_plot, QStringLiteral("spectrumOver"));
    // The unit of the frequency ticks, after the axis' right end.
    _unit = new QCPItemText(_plot);
    _unit->setClipToAxisRect(false);
    _unit->position->setType(QCPItemPosition::ptAxisRectRatio);
    _unit->position->setCoords(1.0, 1.0);
    _unit->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    _unit->setPadding(QMargins(6, 4, 0, 0));
    _unit->setColor(QColor::fromRgba(kAxisTextColor));
    QFont unitFont = _plot->xAxis->tickLabelFont();
    _unit->setFont(unitFont);
    _unit->setText(AppLocalizations::of().unitMhz().trimmed());

    connect(_plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent *e) { _handlePointer(e->position(), false); });
    connect(_plot, &QCustomPlot::mousePress, this, [this](QMouseEvent *e) {
        _pressed = true;
        _handlePointer(e->position(), false);
    });
    connect(_plot, &QCustomPlot::mouseRelease, this, [this](QMouseEvent *e) {
        const bool tap = _pressed;
        _pressed = false;
        _handlePointer(e->position(), tap);
    });

    _frameTimer.setSingleShot(true);
    _frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&_frameTimer, &QTimer::timeout, this, [this] { _replot(); });
    AppValues &values = _context.values();
    connect(&values.passColor, &ObservableColor::changed, this, [this] { _scheduleReplot(); });
    connect(&values.noPassColor, &ObservableColor::changed, this, [this] { _scheduleReplot(); });
    connect(&_context.tvReference(), &TvReference::changed, this, [this] { _scheduleReplot(); });
}

SpectrumChart::~SpectrumChart() = default;

void SpectrumChart::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _scheduleReplot(); // the ticks follow the width
}

void SpectrumChart::bind(const std::weak_ptr<ChannelState> &channel, const std::weak_ptr<SpectrumState> &spectrum)
{
    _hideTooltip();
    _channel.bind(channel);
    _spectrum.bind(spectrum);
    _scheduleReplot();
}

QWidget *SpectrumChart::plotWidget() const
{
    return _plot;
}

bool SpectrumChart::_running() const
{
    const auto spectrum = _spectrum.lock();
    return spectrum && spectrum->chartState == SpectrumChartState::running;
}

void SpectrumChart::_onChannelChanged()
{
    // The chart shows only the range and the squelch of the channel.
    const auto channel = _channel.lock();
    if (!channel) {
        _scheduleReplot();
        return;
    }
    const std::optional<double> squelch = channel->sqLevel >= 0 ? std::optional(channel->dBuVSQ()) : std::nullopt;
    const bool rangeKnown = channel->endFrequency > 0;
    if (squelch != _model.squelchDbuv ||
        (rangeKnown && (channel->startFrequency != _model.start || channel->endFrequency != _model.end))) {
        _scheduleReplot();
    }
}

void SpectrumChart::_scheduleReplot()
{
    _dirty = true;
    if (_frameTimer.isActive()) {
        return;
    }
    qint64 delay = 0;
    if (_running()) {
        // At most once per frame, and no more often than keeps redrawing to 1 / kBusyShare of the time.
        const qint64 gap = std::max<qint64>(kFrameMs, _lastReplotNs * kBusyShare / 1000000);
        const qint64 since = _sinceReplot.isValid() ? _sinceReplot.elapsed() : gap;
        delay = std::max<qint64>(0, gap - since);
    }
    _frameTimer.start(int(delay));
}

void SpectrumChart::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_dirty) {
        _scheduleReplot();
    }
}

SpectrumChartModel SpectrumChart::buildModel(const ChannelState *channel, const SpectrumState *spectrum,
                                             quint32 passColor, quint32 noPassColor, const TvChannelTable *tvTable)
{
    SpectrumChartModel m;
    if (spectrum) {
        m.address = spectrum->address;
        m.start = spectrum->startFrequency;
        m.end = spectrum->endFrequency;
    }
    if (channel && channel->endFrequency > 0) {
        m.start = channel->startFrequency;
        m.end = channel->endFrequency;
    }
    if (channel && channel->sqLevel >= 0) {
        m.squelchDbuv = channel->dBuVSQ();
    }
    if (tvTable && m.end > m.start) {
        for (const ChannelRange &range : tvTable->ranges()) {
            const double from = std::max<double>(range.start, m.start);
            const double to = std::min<double>(range.end, m.end);
            if (to > from) {
                m.tvBands.append(SpectrumTvBand{range.channel, from, to});
            }
        }
    }
    if (!spectrum) {
        return m;
    }
    const QList<QPointF> &spots = spectrum->spotList;
    if (spectrum->currentFrequency > 0 && !spots.isEmpty()) {
        const qint64 khz = ReceiverTexts::toKHz(spectrum->currentFrequency);
        int index = spectrum->cursorIndex;
        if (index < 0 || index >= spots.size() || ReceiverTexts::toKHz(spots[index].x()) != khz) {
            index = nearestSpotIndex(spots, spectrum->currentFrequency);
        }
        if (index >= 0 && ReceiverTexts::toKHz(spots[index].x()) == khz) {
            m.cursorIndex = index;
            m.cursorOffScale = spots[index].y() > kMaxDbuv;
        }
    }
    if (spectrum->analysisReport) {
        for (const auto &entry : std::as_const(spectrum->analysisReport->analyzedChannels)) {
            if (!entry) {
                continue;
            }
            SpectrumResultLine line;
            line.channel = entry->channel;
            line.frequency = entry->frequency;
            line.strength = entry->strength;
            line.free = m.squelchDbuv && entry->strength < *m.squelchDbuv;
            line.color = QColor::fromRgba(line.free ? passColor : noPassColor);
            m.resultLines.append(line);
        }
    }
    return m;
}

QList<QPointF> SpectrumChart::tracePoints(const QList<QPointF> &spots)
{
    QList<QPointF> points;
    points.reserve(spots.size());
    qint64 lastKHz = -1;
    for (const QPointF &p : spots) {
        if (p.y() < 0) {
            continue; // never measured
        }
        const qint64 khz = ReceiverTexts::toKHz(p.x());
        if (lastKHz >= 0 && khz - lastKHz > kMaxTraceGapKHz) {
            // Nothing was measured in between: the trace breaks there.
            points.append(QPointF((double(lastKHz) + double(khz)) / 2000.0, std::numeric_limits<double>::quiet_NaN()));
        }
        points.append(p);
        lastKHz = khz;
    }
    return points;
}

void SpectrumChart::replotNow()
{
    _frameTimer.stop();
    _dirty = true;
    const auto spectrum = _spectrum.lock();
    const auto channel = _channel.lock();
    const std::optional<TvChannelTable> &tv = _context.tvReference().table();
    _model = buildModel(channel.get(), spectrum.get(), _context.values().passColor.value(),
                        _context.values().noPassColor.value(), tv ? &*tv : nullptr);
    _applyModel(spectrum.get());
    QElapsedTimer clock;
    clock.start();
    _plot->replot(QCustomPlot::rpImmediateRefresh);
    _lastReplotNs = clock.nsecsElapsed();
    _sinceReplot.start();
    ++_replotCount;
    _dirty = false;
}

void SpectrumChart::_replot()
{
    if (!isVisible()) {
        return; // stays dirty: drawn when shown
    }
    const auto spectrum = _spectrum.lock();
    const auto channel = _channel.lock();
    const std::optional<TvChannelTable> &tv = _context.tvReference().table();
    _model = buildModel(channel.get(), spectrum.get(), _context.values().passColor.value(),
                        _context.values().noPassColor.value(), tv ? &*tv : nullptr);
    _applyModel(spectrum.get());
    QElapsedTimer clock;
    clock.start();
    _plot->replot(QCustomPlot::rpRefreshHint);
    _lastReplotNs = clock.nsecsElapsed();
    _sinceReplot.start();
    ++_replotCount;
    _dirty = false;
}

void SpectrumChart::_applyModel(const SpectrumState *spectrum)
{
    if (_model.end > _model.start) {
        _plot->xAxis->setRange(_model.start, _model.end);
    } else {
        _plot->xAxis->setRange(0, 1);
    }
    auto bottom = qSharedPointerCast<QCPAxisTickerText>(_plot->xAxis->ticker());
    const QMap<double, QString> ticks = spectrumFrequencyTicks(_model.start, _model.end, _plot->axisRect()->width());
    if (bottom->ticks() != ticks) {
        bottom->setTicks(ticks);
    }
    _unit->setVisible(!ticks.isEmpty());
    _under->squelchDbuv = _model.squelchDbuv;
    _under->bands = _model.tvBands;
    _over->lines = _model.resultLines;
    _over->cursor.reset();
    _over->cursorOffScale = _model.cursorOffScale;

    QSharedPointer<QCPGraphDataContainer> data = _spectrumGraph->data();
    if (!spectrum) {
        data->clear();
        return;
    }
    const QList<QPointF> &spots = spectrum->spotList;
    if (_model.cursorIndex >= 0 && _model.cursorIndex < spots.size()) {
        _over->cursor = spots[_model.cursorIndex];
    }
    // Replaced in place: the container keeps its storage between redraws.
    const QList<QPointF> trace = tracePoints(spots);
    QVector<QCPGraphData> points;
    points.reserve(trace.size());
    for (const QPointF &p : trace) {
        points.append(QCPGraphData(p.x(), p.y()));
    }
    data->set(points, true);
}

QPoint SpectrumChart::pointFor(double mhz, double dbuv) const
{
    return QPoint(qRound(_plot->xAxis->coordToPixel(mhz)), qRound(_plot->yAxis->coordToPixel(dbuv)));
}

QMap<double, QString> SpectrumChart::bottomAxisLabels() const
{
    return qSharedPointerCast<QCPAxisTickerText>(_plot->xAxis->ticker())->ticks();
}

QMap<double, QString> SpectrumChart::leftAxisLabels() const
{
    return qSharedPointerCast<QCPAxisTickerText>(_plot->yAxis->ticker())->ticks();
}

bool SpectrumChart::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _plot && event->type() == QEvent::Leave) {
        _pressed = false;
        _hideTooltip();
    }
    return QWidget::eventFilter(watched, event);
}

void SpectrumChart::_hideTooltip()
{
    if (_tooltip.isEmpty()) {
        return;
    }
    _tooltip.clear();
    _over->tooltip.clear();
    _over->touched.reset();
    _plot->replot(QCustomPlot::rpQueuedReplot);
}

void SpectrumChart::_handlePointer(const QPointF &pos, bool tapUp)
{
    const auto spectrum = _spectrum.lock();
    // Touch works only while no sweep runs.
    if (!spectrum || spectrum->chartState == SpectrumChartState::running || spectrum->spotList.isEmpty() ||
        !_plot->axisRect()->rect().contains(pos.toPoint())) {
        _hideTooltip();
        return;
    }
    const QList<QPointF> &spots = spectrum->spotList;
    const double x = _plot->xAxis->pixelToCoord(pos.x());
    auto withinReach = [&](int i) {
        return i >= 0 && std::abs(_plot->xAxis->coordToPixel(spots[i].x()) - pos.x()) <= kTouchThresholdPx;
    };
    // The measured point nearest to the pointer: what the readout shows and a tap tunes to; where
    // none was measured near, a tap tunes to the grid frequency under the pointer.
    const int index = nearestMeasuredSpotIndex(spots, x);
    const bool spotTouched = withinReach(index);
    const int gridIndex = nearestSpotIndex(spots, x);
    const int tapIndex = spotTouched ? index : (withinReach(gridIndex) ? gridIndex : -1);

    QList<double> lineXs;
    lineXs.reserve(_model.resultLines.size());
    for (const SpectrumResultLine &line : std::as_const(_model.resultLines)) {
        lineXs.append(_plot->xAxis->coordToPixel(line.frequency));
    }
    const int line = firstTouchedLine(lineXs, pos.x());
    QString text;
    double textX = 0;
    if (line >= 0) {
        const SpectrumResultLine &l = _model.resultLines[line];
        text = resultLineTooltip(l.channel, l.frequency, l.strength);
        textX = l.frequency;
    } else if (spotTouched && spots[index].y() > kUnmeasuredStrength) {
        text = spectrumSpotTooltip(spots[index].x(), spots[index].y());
        textX = spots[index].x();
    }
    const std::optional<QPointF> touched =
        spotTouched && spots[index].y() > kUnmeasuredStrength ? std::optional(spots[index]) : std::nullopt;
    if (text != _tooltip || textX != _over->tooltipX || touched != _over->touched) {
        _tooltip = text;
        _over->tooltip = text;
        _over->tooltipX = textX;
        _over->touched = touched;
        _plot->replot(QCustomPlot::rpQueuedReplot);
    }

    // No retuning while an analysis or an upload needs the receiver, or another one is busy.
    const bool tapAllowed = spectrum->chartState != SpectrumChartState::none && !spectrum->isMeasuringLocked() &&
                            _context.values().busyAddress.value() == 0;
    if (tapUp && tapIndex >= 0 && tapAllowed) {
        launchDetached(spectrum->trySelectFrequency(spots[tapIndex].x()), "select frequency on chart");
    }
}

} // namespace airdeck
