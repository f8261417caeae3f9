// Level bars and indicators of the UI kit: what they show over time, not how it looks.

#include "support/test_support.h"
#include "uikit/battery_level_bar.h"
#include "uikit/blinking_button.h"
#include "uikit/circular_busy_indicator.h"
#include "uikit/interval_level_bar.h"
#include "uikit/kit_style.h"
#include "uikit/loading_text.h"
#include "uikit/smooth_level_bar.h"
#include "views/shell/application.h"

#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace airdeck;

namespace {
// Records every displayed value of an interval bar, starting with the one on screen now.
struct DisplayedRecorder {
    // The list is seeded with the value on screen at construction, so every expected list below
    // starts with that value before any change signal is recorded.
    explicit DisplayedRecorder(IntervalLevelBar &bar) : values{bar.displayedValue()}
    {
        // The lambda captures this, and the connection uses the member context as its context
        // object, so Qt drops the connection when the recorder is destroyed and a later signal
        // never reaches a dead recorder.
        QObject::connect(&bar, &IntervalLevelBar::displayedValueChanged, &context, [this](int v) { values.append(v); });
    }
    // Exists only to bound the lifetime of the connection made in the constructor.
    QObject context;
    QList<int> values;
};

// Matches a strongly red, mostly opaque pixel by thresholds rather than an exact colour, so shaded
// edge pixels of the marker still count.
bool isRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 120 && qBlue(c) < 120 && qAlpha(c) > 200;
}

bool isCyan(QRgb c)
{
    // Each channel must be within 11 of a fixed reference and alpha above 200; the tolerance
    // allows for small rounding in the rendered fill colour.
    return qAbs(qRed(c) - 0x38) < 12 && qAbs(qGreen(c) - 0xDC) < 12 && qAbs(qBlue(c) - 0xF9) < 12 && qAlpha(c) > 200;
}

// Visits every pixel of the image once and counts those the predicate accepts; the tests only use
// whether the count is above zero.
int countPixels(const QImage &image, bool (*pred)(QRgb))
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += pred(image.pixel(x, y)) ? 1 : 0;
        }
    }
    return n;
}
} // namespace

class TestUikitBars : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void batteryCells_data();
    void batteryCells();
    void batteryGeometry();

    void intervalBuiltWithZeroStaysDark();
    void intervalBuiltWithValueStepsUpFromZero();
    void intervalUpdateStepsFromOldInput();
    void intervalUpdateMidAnimationRestartsFromOldInput();
    void intervalUnchangedUpdateFinishesAtOnce();
    void intervalValueAboveBlockCount();
    void intervalGeometry();

    void smoothFillsFromZeroAndAnimatesFromOldInput();
    void smoothClipsFillAndMarker_data();
    void smoothClipsFillAndMarker();
    void smoothMarkerIsNotAnimated();
    void opaqueBarsRepaintOnlyThemselves_data();
    void opaqueBarsRepaintOnlyThemselves();

    void loadingTextRollsThroughDigits();
    void busyIndicatorSpinsOnlyWhileVisible();

    void blinkingSizeRule_data();
    void blinkingSizeRule();
    void blinkingIgnoresPressesWhileBlinking();
    void blinkingPressRunsActionWhenSteady();
    void blinkingStopsAndClearsHighlight();
    void blinkingWithoutActionIsDisabled();
};

// ---- battery ----

void TestUikitBars::batteryCells_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("lit");
    QTest::addColumn<quint32>("color");
    // Levels outside 1..5 light nothing: -1, 0 and 6 all expect zero lit cells, so their colour
    // value of 0 is never compared.
    QTest::newRow("-1 none") << -1 << 0 << 0u;
    QTest::newRow("0 none") << 0 << 0 << 0u;
    // Levels 1 and 2 each have their own colour, and every level from 3 to 5 shares one colour.
    QTest::newRow("1 red") << 1 << 1 << 0xFFFF370Cu;
    QTest::newRow("2 yellow") << 2 << 2 << 0xFFFCE300u;
    QTest::newRow("3 green") << 3 << 3 << 0xFF26B00Eu;
    QTest::newRow("4 green") << 4 << 4 << 0xFF26B00Eu;
    QTest::newRow("5 green") << 5 << 5 << 0xFF26B00Eu;
    QTest::newRow("6 none") << 6 << 0 << 0u;
}

void TestUikitBars::batteryCells()
{
    QFETCH(int, level);
    QFETCH(int, lit);
    QFETCH(quint32, color);
    // The level is the second constructor argument; the first and third stay fixed for every row.
    BatteryLevelBar bar(6, level, 17);
    QCOMPARE(bar.litCellCount(), lit);
    // The lit cells are the bottom ones, all in the level's colour; the others are transparent.
    for (int cell = 0; cell < BatteryLevelBar::kCellCount; ++cell) {
        // Cells are indexed from the bottom, so for level 2 cells 0 and 1 must match the row's
        // exact ARGB value, and every other cell must have alpha 0.
        const QColor c = bar.cellColor(cell);
        if (cell < lit) {
            QCOMPARE(c.rgba(), color);
        } else {
            QCOMPARE(c.alpha(), 0);
        }
    }

    // Changing the level at run time gives the same result as building with it.
    BatteryLevelBar changed(6, 3, 17);
    // Starting from 3 makes setLevel lower the count for some rows and raise it for others, so
    // both directions are checked against the freshly built bars.
    changed.setLevel(level);
    QCOMPARE(changed.litCellCount(), lit);
}

void TestUikitBars::batteryGeometry()
{
    const qreal w = 20;
    // With w = 20 the expected padding is 20 × 0.118 = 2.36 and the contact margin is 20 × 0.412 =
    // 8.24.
    BatteryLevelBar bar(8, 5, w);
    const qreal p = bar.blockPadding();
    QVERIFY(qFuzzyCompare(p, w * 0.118));
    QVERIFY(qFuzzyCompare(bar.marginContact(), w * 0.412));
    // Cells stack upwards from cell 0 with one padding between them, inside the outline.
    for (int cell = 0; cell < 5; ++cell) {
        // Cells 0 to 4 are checked here. Each is w wide and 8 high, which matches the first
        // constructor argument, and each must lie inside the outline.
        const QRectF r = bar.cellRect(cell);
        QVERIFY(qFuzzyCompare(r.width(), w));
        QVERIFY(qFuzzyCompare(r.height(), 8.0));
        QVERIFY(bar.outlineRect().contains(r));
        if (cell > 0) {
            // In widget coordinates y grows downwards, so the lower cell's top minus this cell's
            // bottom is the gap between them, which must be exactly one padding (2.36).
            QVERIFY(qFuzzyCompare(bar.cellRect(cell - 1).top() - r.bottom(), p));
        }
    }
    // The cap sits above the outline, inset from both sides.
    const QRectF cap = bar.capRect();
    // The cap's bottom touches the outline's top, and it is inset by the contact margin on each
    // side, so its width is the outline width minus 2 × 8.24.
    QVERIFY(qFuzzyCompare(cap.bottom(), bar.outlineRect().top()));
    QVERIFY(qFuzzyCompare(cap.left() - bar.outlineRect().left(), bar.marginContact()));
    QVERIFY(qFuzzyCompare(bar.outlineRect().right() - cap.right(), bar.marginContact()));
}

// ---- interval bar ----

void TestUikitBars::intervalBuiltWithZeroStaysDark()
{
    // A value of 0 starts no stepping, and the 200 ms spin shows that no later timer changes the
    // display.
    IntervalLevelBar bar(0, 6, 28);
    QVERIFY(!bar.isStepping());
    spinFor(200);
    QCOMPARE(bar.displayedValue(), 0);
    QCOMPARE(bar.litCellCount(), 0);
}

void TestUikitBars::intervalBuiltWithValueStepsUpFromZero()
{
    // The clock starts before the bar is built, so the elapsed time covers the whole climb from 0
    // to 4.
    QElapsedTimer clock;
    clock.start();
    IntervalLevelBar bar(4, 6, 28);
    DisplayedRecorder rec(bar);
    QVERIFY(bar.isStepping());
    // An exact list proves that one change is emitted per step, with no values skipped or repeated
    // on the way up.
    QTRY_COMPARE_WITH_TIMEOUT(rec.values, (QList<int>{0, 1, 2, 3, 4}), 5000);
    QTRY_VERIFY(!bar.isStepping());
    // One cell per step of 50 ms: four steps cannot take less than four periods.
    QVERIFY2(clock.elapsed() >= 4 * IntervalLevelBar::kStepIntervalMs - 10,
             qPrintable(QString::number(clock.elapsed())));
    // After a further 120 ms the list is unchanged, so no stray step follows the final value.
    spinFor(120);
    QCOMPARE(rec.values, (QList<int>{0, 1, 2, 3, 4}));
}

void TestUikitBars::intervalUpdateStepsFromOldInput()
{
    // The bar first settles at 4 before the recorder is attached, so the recorded list starts at
    // 4.
    IntervalLevelBar bar(4, 6, 28);
    QTRY_COMPARE(bar.displayedValue(), 4);
    QTRY_VERIFY(!bar.isStepping());
    DisplayedRecorder rec(bar);
    bar.setValue(1);
    // Right after lowering the input, step() reports the direction of travel as -1.
    QCOMPARE(bar.step(), -1);
    QTRY_COMPARE_WITH_TIMEOUT(rec.values, (QList<int>{4, 3, 2, 1}), 5000);
    QTRY_VERIFY(!bar.isStepping());
}

void TestUikitBars::intervalUpdateMidAnimationRestartsFromOldInput()
{
    // The bar is built dark and then given 5, so stepping runs upwards from 0.
    IntervalLevelBar bar(0, 6, 28);
    bar.setValue(5);
    // The wait ends while stepping is in progress: at least two cells are shown but the target of
    // 5 is not reached yet.
    QTRY_VERIFY(bar.displayedValue() >= 2);
    QVERIFY(bar.displayedValue() < 5);
    DisplayedRecorder rec(bar);
    // Not from what is on screen: the displayed value jumps to the old input (5) first.
    bar.setValue(2);
    // The first recorded entry is whatever was on screen mid-step, so mid(1) drops it and the rest
    // must run from the jumped-to 5 down to 2.
    QCOMPARE(bar.displayedValue(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(rec.values.mid(1), (QList<int>{5, 4, 3, 2}), 5000);
}

void TestUikitBars::intervalUnchangedUpdateFinishesAtOnce()
{
    // Once stepping has begun (how far it got depends on how busy the machine is), the same
    // input again shows it at once and stops stepping.
    IntervalLevelBar bar(6, 6, 28);
    // Waits only until stepping has shown something, then repeats the same input of 6.
    QTRY_VERIFY(bar.displayedValue() >= 1);
    bar.setValue(6);
    QCOMPARE(bar.displayedValue(), 6);
    QVERIFY(!bar.isStepping());
    // The 120 ms spin checks that no leftover step timer moves the value after it has finished
    // early.
    spinFor(120);
    QCOMPARE(bar.displayedValue(), 6);
}

void TestUikitBars::intervalValueAboveBlockCount()
{
    // The displayed value is not clamped and reaches the input 8, while the lit cell count stops
    // at the block count of 6.
    IntervalLevelBar bar(8, 6, 28);
    QTRY_COMPARE_WITH_TIMEOUT(bar.displayedValue(), 8, 5000);
    QCOMPARE(bar.litCellCount(), 6);
    QTRY_VERIFY(!bar.isStepping());
}

void TestUikitBars::intervalGeometry()
{
    // With width 30 the block height is 30 × 0.605 = 18.15 and the padding is 30 × 0.09 = 2.7.
    IntervalLevelBar bar(0, 5, 30);
    QVERIFY(qFuzzyCompare(bar.blockHeight(), 30 * 0.605));
    QVERIFY(qFuzzyCompare(bar.blockPadding(), 30 * 0.09));
    const QSize hint = bar.sizeHint();
    // The hint's width is the bar width, 30.
    QCOMPARE(hint.width(), 30);
    // Cell 0 at the bottom edge, the top cell one padding below the top.
    QVERIFY(qAbs(bar.cellRect(0).bottom() - 5 * (bar.blockHeight() + bar.blockPadding())) < 1e-9);
    QVERIFY(qAbs(bar.cellRect(4).top() - bar.blockPadding()) < 1e-9);
    // Changing the width rescales the block height, here to 20 × 0.605 = 12.1.
    bar.setBarWidth(20);
    QVERIFY(qFuzzyCompare(bar.blockHeight(), 20 * 0.605));
}

// ---- smooth bar ----

void TestUikitBars::smoothFillsFromZeroAndAnimatesFromOldInput()
{
    // The third and fourth arguments are the value (0.6) and the marker (0.3). A new bar starts
    // animating from 0, so its animated value is still below 0.6 right after construction.
    SmoothLevelBar bar(20, 82, 0.6, 0.3);
    QVERIFY(bar.isAnimating());
    QVERIFY(bar.animatedValue() < 0.6);
    QTRY_VERIFY(!bar.isAnimating());
    QCOMPARE(bar.animatedValue(), 0.6);

    // An update eases from the old input to the new one, never leaving that range.
    QList<qreal> seen;
    // The animated value is sampled every 5 ms while the bar eases from 0.6 down to 0.2.
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] { seen.append(bar.animatedValue()); });
    sampler.start(5);
    bar.setValue(0.2);
    QTRY_VERIFY(!bar.isAnimating());
    sampler.stop();
    QCOMPARE(bar.animatedValue(), 0.2);
    // Every sample must lie in [0.2, 0.6], with 1e-9 allowed for floating-point rounding, so the
    // ease never overshoots either end.
    for (qreal v : seen) {
        QVERIFY2(v >= 0.2 - 1e-9 && v <= 0.6 + 1e-9, qPrintable(QString::number(v)));
    }
    // Each sample may not exceed the one before it, so the downward ease is monotonic.
    for (int i = 1; i < seen.size(); ++i) {
        QVERIFY(seen.at(i) <= seen.at(i - 1) + 1e-9);
    }

    // Interrupted: the next animation starts from the previous input (0.2), not from the screen.
    bar.setValue(1.0);
    // The wait until the value passes 0.3 makes sure the animation towards 1.0 is really running
    // when it is interrupted by 0.5.
    QTRY_VERIFY(bar.animatedValue() > 0.3);
    bar.setValue(0.5);
    QVERIFY(bar.isAnimating());
    QTRY_VERIFY(!bar.isAnimating());
    // However it was interrupted, the animation ends exactly on the new input.
    QCOMPARE(bar.animatedValue(), 0.5);
}

void TestUikitBars::smoothClipsFillAndMarker_data()
{
    QTest::addColumn<qreal>("value");
    QTest::addColumn<qreal>("marker");
    QTest::addColumn<bool>("fullBox");
    QTest::addColumn<bool>("markerVisible");
    QTest::addColumn<bool>("markerOnBottom");
    // Each row gives the value, the marker, and whether the fill covers the whole box, the marker
    // is visible, and the marker sits on the bottom edge.
    QTest::newRow("half, marker mid") << 0.5 << 0.5 << false << true << false;
    // A value above 1 is clipped to the box, so the fill rectangle equals the box.
    QTest::newRow("above one fills the box") << 1.7 << 0.3 << true << true << false;
    QTest::newRow("marker 0 on the bottom edge") << 0.4 << 0.0 << false << true << true;
    // A marker above 1 is clipped away entirely, which leaves its visible rectangle empty.
    QTest::newRow("marker above one clipped away") << 0.4 << 1.5 << false << false << false;
    // A negative value gives an empty fill while the marker still shows.
    QTest::newRow("negative value empty") << -0.3 << 0.2 << false << true << false;
}

void TestUikitBars::smoothClipsFillAndMarker()
{
    QFETCH(qreal, value);
    QFETCH(qreal, marker);
    QFETCH(bool, fullBox);
    QFETCH(bool, markerVisible);
    QFETCH(bool, markerOnBottom);
    SmoothLevelBar bar(20, 82, value, marker);
    // Geometry is checked only after the fill animation has finished, so the fill reflects the
    // final value.
    QTRY_VERIFY(!bar.isAnimating());

    const QRectF box = bar.boxRect();
    QCOMPARE(bar.visibleFillRect() == box, fullBox);
    if (value <= 0) {
        QVERIFY(bar.visibleFillRect().isEmpty());
    }
    QCOMPARE(!bar.visibleMarkerRect().isEmpty(), markerVisible);
    if (markerOnBottom) {
        QCOMPARE(bar.visibleMarkerRect().bottom(), box.bottom());
        // A marker at 0 is not clipped at the bottom: it keeps its full kMarkerHeight and ends on
        // the box's bottom edge.
        QCOMPARE(bar.visibleMarkerRect().height(), SmoothLevelBar::kMarkerHeight);
    }

    // What is drawn: red only where the marker is, the rounded corners left out of the fill.
    const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(countPixels(image, isRed) > 0, markerVisible);
    if (fullBox) {
        // With the box full, a pixel in the middle of row 3 is fill colour, but the top-left
        // corner pixel is not, because the rounded corner is left out of the fill.
        QVERIFY(isCyan(image.pixel(image.width() / 2, 3)));
        QVERIFY2(!isCyan(image.pixel(0, 0)), qPrintable(QString::number(image.pixel(0, 0), 16)));
    }
    if (markerOnBottom) {
        // The middle of the last row is red only because the marker sits on the bottom edge.
        QVERIFY(isRed(image.pixel(image.width() / 2, image.height() - 1)));
    }
}

void TestUikitBars::smoothMarkerIsNotAnimated()
{
    // The marker is set and checked at once, while the value is still animating: with height 82
    // its bottom is already at 82 − 0.5 × 82 = 41.
    SmoothLevelBar bar(20, 82, 0.2, 0.2);
    QTRY_VERIFY(!bar.isAnimating());
    bar.setValue(0.9);
    bar.setMarker(0.5);
    QVERIFY(bar.isAnimating());
    QCOMPARE(bar.markerRect().bottom(), 82 - 0.5 * 82);
}

// A bar on its backdrop colour repaints only itself, only the rows that changed, and what
// accumulates on screen from those partial repaints is what a full paint of the final value shows.
void TestUikitBars::opaqueBarsRepaintOnlyThemselves_data()
{
    // The same repaint check runs once for each kind of bar.
    QTest::addColumn<bool>("smooth");
    QTest::newRow("smooth bar") << true;
    QTest::newRow("interval bar") << false;
}

void TestUikitBars::opaqueBarsRepaintOnlyThemselves()
{
    QFETCH(bool, smooth);
    // The parent fills itself with the backdrop, and the bar is given the same colour so that it
    // can paint opaquely, which the WA_OpaquePaintEvent check confirms.
    const QColor backdrop = QColor::fromRgba(0xFF232B2D);
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, backdrop);
    parent.setPalette(pal);
    parent.resize(80, 160);
    SmoothLevelBar *smoothBar = nullptr;
    IntervalLevelBar *intervalBar = nullptr;
    QWidget *bar = nullptr;
    if (smooth) {
        // Both bars are children of parent, so they are deleted along with it.
        bar = smoothBar = new SmoothLevelBar(29, 118, 0.3, 0.4, &parent);
        smoothBar->setBackdrop(backdrop);
    } else {
        bar = intervalBar = new IntervalLevelBar(2, 6, 29, &parent);
        intervalBar->setBackdrop(backdrop);
    }
    bar->move(10, 10);
    bar->resize(bar->sizeHint());
    QVERIFY(bar->testAttribute(Qt::WA_OpaquePaintEvent));
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // Chooses the idle check that fits the bar under test.
    auto settled = [&] { return smooth ? !smoothBar->isAnimating() : !intervalBar->isStepping(); };
    QTRY_VERIFY(settled());
    // The short wait lets paints left over from showing and settling run before the filter is
    // installed, so they are not counted.
    QTest::qWait(50);

    // An event filter that counts paint events of the parent and adds up the regions the bar
    // repaints; it returns false, so every event still reaches its widget.
    struct PaintCounter : QObject {
        int parentPaints = 0;
        QRegion barRegion;
        QWidget *parentWidget = nullptr;
        QWidget *barWidget = nullptr;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                if (watched == parentWidget) {
                    ++parentPaints;
                } else if (watched == barWidget) {
                    barRegion += static_cast<QPaintEvent *>(event)->region();
                }
            }
            return false;
        }
    } counter;
    counter.parentWidget = &parent;
    counter.barWidget = bar;
    // The filters are installed only after the bar has settled, so only the repaints caused by the
    // update below are counted.
    parent.installEventFilter(&counter);
    bar->installEventFilter(&counter);

    if (smooth) {
        smoothBar->setValue(0.35); // a few pixels up
    } else {
        intervalBar->setValue(3); // one cell more
    }
    QTRY_VERIFY(settled());
    QTRY_VERIFY(!counter.barRegion.isEmpty());
    // This extra wait gives any late repaint of the parent time to arrive before the count is
    // checked.
    QTest::qWait(50);
    QCOMPARE(counter.parentPaints, 0);
    // Far less than the whole bar: the rows around the moved edge or the one cell.
    const int area = bar->width() * bar->height();
    int painted = 0;
    for (const QRect &r : counter.barRegion) {
        painted += r.width() * r.height();
    }
    QVERIFY2(painted * 3 < area, qPrintable(QStringLiteral("%1 of %2").arg(painted).arg(area)));

    // On screen (the window's backing store) equals a fresh full paint.
    const QImage onScreen = parent.screen()->grabWindow(parent.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = parent.devicePixelRatioF();
    // The comparison needs the grab to match the window pixel for pixel at the device pixel ratio,
    // so the case is skipped when the sizes differ.
    if (onScreen.size() != parent.size() * dpr) {
        QSKIP("this platform's window grab does not cover the window at this scale");
    }
    // The bar's logical geometry is scaled by the device pixel ratio to cut its area out of the
    // grabbed window.
    const QImage barOnScreen = onScreen.copy(QRectF(bar->geometry().topLeft() * dpr, bar->size() * dpr).toRect());
    const QImage fresh = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(barOnScreen.size(), fresh.size());
    // Antialiased edges may differ by a unit or two where a clip met a partial repaint.
    int worst = 0;
    for (int y = 0; y < fresh.height(); ++y) {
        for (int x = 0; x < fresh.width(); ++x) {
            const QRgb a = barOnScreen.pixel(x, y);
            const QRgb b = fresh.pixel(x, y);
            worst = std::max({worst, qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))});
        }
    }
    QVERIFY2(worst <= 2, qPrintable(QStringLiteral("a pixel differs by %1").arg(worst)));
}

// ---- loading text and busy indicator ----

void TestUikitBars::loadingTextRollsThroughDigits()
{
    // The list is seeded with the current text, so it must begin at "0".
    LoadingText text(KitStyle::monoFont(16), Qt::black);
    QStringList seen{text.text()};
    connect(&text, &LoadingText::textChanged, this, [&](const QString &t) { seen.append(t); });
    QElapsedTimer clock;
    clock.start();
    // Twelve entries are the initial digit plus eleven changes, which runs past 9 and wraps round
    // to 0 and 1.
    QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 12, 5000);
    const QStringList expected{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "1"};
    // The eleven advances must take at least 11 × 80 − 20 = 860 ms; the 20 ms allows for timer
    // jitter.
    QCOMPARE(seen.mid(0, 12), expected);
    // Eleven advances of 80 ms each.
    QVERIFY(clock.elapsed() >= 11 * LoadingText::kDigitMs - 20);
}

void TestUikitBars::busyIndicatorSpinsOnlyWhileVisible()
{
    // The first argument, 46, gives the square size checked just below.
    CircularBusyIndicator indicator(46, QColor::fromRgba(0xFFA0F0FE), 4, QStringLiteral("3/8"), 12, Qt::white);
    QCOMPARE(indicator.size(), QSize(46, 46));
    // Spinning follows visibility: it is off before show(), on after it, and off again after
    // hide().
    QVERIFY(!indicator.isSpinning());
    indicator.show();
    QVERIFY(indicator.isSpinning());
    indicator.setText(QStringLiteral("4/8"));
    QCOMPARE(indicator.text(), QStringLiteral("4/8"));
    indicator.hide();
    QVERIFY(!indicator.isSpinning());
    // The ring moves over time.
    QVERIFY(CircularBusyIndicator::arcAt(0) != CircularBusyIndicator::arcAt(400));
    const auto [start, span] = CircularBusyIndicator::arcAt(700);
    QVERIFY(span > 0 && span <= 360);
    Q_UNUSED(start);
}

// ---- blinking button ----

void TestUikitBars::blinkingSizeRule_data()
{
    QTest::addColumn<QSizeF>("given");
    QTest::addColumn<QSize>("drawn");
    QTest::addColumn<qreal>("fontSize");
    // The drawn height is capped at 50 and the width is kept, while the font stays at 23 for
    // heights of 50 and above.
    QTest::newRow("taller than 50") << QSizeF(100, 60) << QSize(100, 50) << 23.0;
    QTest::newRow("exactly 50") << QSizeF(70, 50) << QSize(70, 50) << 23.0;
    // Below 50 the font shrinks with the height: 23 × 40 / 50 = 18.4.
    QTest::newRow("below 50") << QSizeF(80, 40) << QSize(80, 40) << 18.4;
}

void TestUikitBars::blinkingSizeRule()
{
    QFETCH(QSizeF, given);
    QFETCH(QSize, drawn);
    QFETCH(qreal, fontSize);
    BlinkingButton button(
        QStringLiteral("QAV"), false, [] {}, given);
    QCOMPARE(button.size(), drawn);
    QVERIFY(qFuzzyCompare(button.labelFontSize(), fontSize));

    // Without an explicit size, the natural hint also keeps to the 50 limit.
    BlinkingButton natural(QStringLiteral("QAV"), false, [] {});
    QVERIFY(natural.sizeHint().height() <= 50);
    QVERIFY(natural.sizeHint().width() > 0);
}

void TestUikitBars::blinkingIgnoresPressesWhileBlinking()
{
    int presses = 0;
    BlinkingButton button(
        QStringLiteral("QAV"), true, [&] { ++presses; }, QSizeF(80, 40));
    button.show();
    // Built already blinking, the button starts its timer once it is shown, and a press is then
    // ignored.
    QVERIFY(button.isBlinkTimerRunning());
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(presses, 0);
    // It blinks: the highlight turns on and off again.
    QSignalSpy highlight(&button, &BlinkingButton::highlightedChanged);
    QTRY_VERIFY_WITH_TIMEOUT(highlight.count() >= 2, 5000);
    QCOMPARE(highlight.at(0).at(0).toBool(), !highlight.at(1).at(0).toBool());
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(presses, 0);
}

void TestUikitBars::blinkingPressRunsActionWhenSteady()
{
    int presses = 0;
    // A pointer is kept so that the action given below can reach the button from inside the press.
    BlinkingButton *button = nullptr;
    BlinkingButton b(
        QStringLiteral("QAV"), false, [&] { ++presses; }, QSizeF(80, 40));
    button = &b;
    button->show();
    QVERIFY(!button->isHighlighted());
    // A steady, enabled button uses the primary container fill, and a press runs its action
    // without starting the blink timer.
    QCOMPARE(button->backgroundColor(), Application::primaryContainer());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(presses, 1);
    QVERIFY(!button->isBlinkTimerRunning());

    // An action that starts a sync makes the button blink; further presses are ignored.
    button->setInputs(false, [&] {
        ++presses;
        button->setBlinking(true);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(presses, 2);
    QVERIFY(button->isBlinkTimerRunning());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(presses, 2);
}

void TestUikitBars::blinkingStopsAndClearsHighlight()
{
    // Blinking starts here without show(), and the wait goes on until the first lit phase.
    BlinkingButton button(QStringLiteral("QAV"), true, [] {});
    QTRY_VERIFY_WITH_TIMEOUT(button.isHighlighted(), 3000);
    // Highlighted: the fill turns dark and the label light.
    QCOMPARE(button.backgroundColor(), Application::onPrimaryContainer());
    QCOMPARE(button.labelColor(), Application::onSurface());
    // Switching blinking off clears the highlight at once, stops the timer and restores the steady
    // label colour.
    button.setInputs(false, [] {});
    QVERIFY(!button.isHighlighted());
    QVERIFY(!button.isBlinkTimerRunning());
    QCOMPARE(button.labelColor(), Application::onPrimaryContainer());
    // A full blink period plus 100 ms passes with no highlight, so no leftover tick lights the
    // button again.
    spinFor(BlinkingButton::kBlinkPeriodMs + 100);
    QVERIFY(!button.isHighlighted());
}

void TestUikitBars::blinkingWithoutActionIsDisabled()
{
    // An empty action leaves the button disabled.
    BlinkingButton button(QStringLiteral("QAV"), false, {}, QSizeF(80, 40));
    button.show();
    QVERIFY(!button.isEnabled());
    QCOMPARE(button.backgroundColor(), KitStyle::disabledFill());
    // The disabled fill's alpha is qRound(0.26 × 255) = qRound(66.3) = 66.
    QCOMPARE(KitStyle::disabledFill().alpha(), qRound(0.26 * 255));
    QVERIFY(!button.isBlinkTimerRunning());
    spinFor(BlinkingButton::kBlinkPeriodMs + 100);
    QVERIFY(!button.isHighlighted());

    // Blinking is independent of the action.
    button.setInputs(true, {});
    // The timer runs even though the button has no action, and the fill stays the disabled one.
    QVERIFY(button.isBlinkTimerRunning());
    QCOMPARE(button.backgroundColor(), KitStyle::disabledFill());
}

QTEST_MAIN(TestUikitBars)
#include "tst_uikit_bars.moc"
