// Buttons, labels, frames, dialogs and the message bar of the UI kit.

#include "state_fixture.h"
#include "support/modal_dialogs.h"
#include "support/test_support.h"
#include "uikit/autodismiss_dialog.h"
#include "uikit/blinking_button.h"
#include "uikit/button_factory.h"
#include "uikit/circular_button.h"
#include "uikit/common_widgets.h"
#include "uikit/countdown_button.h"
#include "uikit/floating_action_button.h"
#include "uikit/group_widget.h"
#include "uikit/icons.h"
#include "uikit/input_dialog.h"
#include "uikit/kit_style.h"
#include "uikit/loading_text.h"
#include "uikit/snack_bar.h"
#include "uikit/svg_painter.h"
#include "uikit/theme.h"
#include "views/shell/application.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace airdeck;

namespace {
// One control of each kind, with or without an action, and how to read its fill.
struct Control {
    // Top-level widget that owns the button as its child; deleting the Control deletes both.
    std::unique_ptr<QWidget> owner;
    // Non-owning pointer into the owner's children.
    ActionButton *button = nullptr;
    // Left empty for the text, colour block and countdown kinds, so the fill checks skip them.
    std::function<QColor()> fill;
};

// Builds one control of the named kind under a fresh parent and moves the action into it; the
// action may be empty. An unknown name leaves button null, which the callers check.
Control makeControl(const QString &kind, ActionButton::Action action)
{
    Control c;
    c.owner = std::make_unique<QWidget>();
    QWidget *parent = c.owner.get();
    if (kind == QLatin1String("filled")) {
        auto *b = ButtonFactory::buildFilledButton(parent, QStringLiteral("Scan"), QSize(120, 40), icons::restart(),
                                                   std::move(action));
        c.button = b;
        c.fill = [b] { return b->backgroundColor(); };
    } else if (kind == QLatin1String("outlined")) {
        auto *b = ButtonFactory::buildOutlinedButton(parent, QStringLiteral("Load"), QString(), std::move(action));
        c.button = b;
        c.fill = [b] { return b->backgroundColor(); };
    } else if (kind == QLatin1String("text")) {
        c.button = ButtonFactory::buildTextButton(parent, QStringLiteral("OK"), 14, std::move(action));
    } else if (kind == QLatin1String("fab")) {
        auto *b = ButtonFactory::buildIconFAB(40, icons::settings(), std::move(action), parent);
        c.button = b;
        c.fill = [b] { return b->fillColor(); };
    } else if (kind == QLatin1String("colorBlock")) {
        c.button = ButtonFactory::buildColorBlockButton(Qt::green, std::move(action), parent);
    } else if (kind == QLatin1String("circular")) {
        auto *b = new CircularButton(std::move(action), parent);
        c.button = b;
        c.fill = [b] { return b->fillColor(); };
    } else if (kind == QLatin1String("countdown")) {
        c.button = new CountdownButton(QStringLiteral("Check"), 5, std::move(action), parent);
    } else if (kind == QLatin1String("antenna")) {
        auto *b =
            CommonWidgets::buildAntennaButton(parent, QStringLiteral("A"), QSize(27, 27), false, std::move(action));
        c.button = b;
        c.fill = [b] { return b->fillColor(); };
    } else if (kind == QLatin1String("mute")) {
        auto *b = CommonWidgets::buildMuteButton(parent, false, false, 36, std::move(action));
        c.button = b;
        c.fill = [b] { return b->fillColor(); };
    } else if (kind == QLatin1String("blinking")) {
        auto *b = new BlinkingButton(QStringLiteral("QAV"), false, std::move(action), QSizeF(60, 36), parent);
        c.button = b;
        c.fill = [b] { return b->backgroundColor(); };
    }
    // The owner is resized and shown so that the simulated clicks reach a visible widget.
    c.owner->resize(300, 200);
    c.owner->show();
    return c;
}

// Returns a shown 900×600 top-level window; the caller owns it and wraps it in a unique_ptr.
QWidget *makeWindow()
{
    auto *w = new QWidget;
    w->resize(900, 600);
    w->show();
    return w;
}
} // namespace

class TestUikitControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void disabledRule_data();
    void disabledRule();
    void filledButtonHasExactSize();
    void circularButtonHoverAndRelease();

    void countdownLabelsAndPresses();
    void countdownWithoutActionIgnoresPresses();
    void buttonTextsAreReadableInEveryState();

    void muteButtonStates_data();
    void muteButtonStates();
    void antennaButtons();
    void antennaGroupWithoutChannel();
    void antennaGroupFollowsAndWritesTheChannel();

    void popupMenuItems_data();
    void popupMenuItems();
    void popupMenuFill();
    void popupMenuLabelsLineUp();

    void addressLabelFitsText();
    void colorBgLabelPlaceholder();
    void groupTitleStraddlesFrame();
    void picturesAreValid_data();
    void picturesAreValid();

    void renameDialog_data();
    void renameDialog();

    void autoDismissStyles_data();
    void autoDismissStyles();
    void autoDismissWarningClosesItself();

    void snackBarDropsSecondMessage();
    void snackBarFlagOutlivesEarlyClose();
    void snackBarNeedsAWindow();
};

// Runs before every test function and waits up to 10 s for any snack bar flag left by an earlier
// case to clear.
void TestUikitControls::init()
{
    // A message of an earlier case may still hold the process-wide flag.
    QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::isShowing(), 10000);
}

// ---- buttons ----

void TestUikitControls::disabledRule_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind :
         {"filled", "outlined", "text", "fab", "colorBlock", "circular", "countdown", "antenna", "mute", "blinking"}) {
        // One row per kind, with the kind's name as the row tag.
        QTest::newRow(kind) << QString::fromLatin1(kind);
    }
}

void TestUikitControls::disabledRule()
{
    QFETCH(QString, kind);
    int presses = 0;
    // With an action the control is enabled, a click runs it once, and any readable fill differs
    // from the disabled fill.
    Control with = makeControl(kind, [&] { ++presses; });
    QVERIFY(with.button);
    QVERIFY(with.button->isEnabled());
    QTest::mouseClick(with.button, Qt::LeftButton);
    QCOMPARE(presses, 1);
    if (with.fill) {
        QVERIFY(with.fill() != KitStyle::disabledFill());
    }

    // Without an action: greyed (black at 26 %) and deaf to presses.
    Control without = makeControl(kind, {});
    // An empty action gives a disabled control: neither the mouse click nor the Space key runs
    // anything, so presses stays at 1.
    QVERIFY(!without.button->isEnabled());
    QTest::mouseClick(without.button, Qt::LeftButton);
    QTest::keyClick(without.button, Qt::Key_Space);
    QCOMPARE(presses, 1);
    if (without.fill) {
        // The expected value is black with alpha 66, which is 26 % of 255 rounded.
        QCOMPARE(without.fill(), QColor(0, 0, 0, 66));
    }

    // Giving the action later enables it.
    without.button->setAction([&] { ++presses; });
    // Setting an action afterwards makes the control respond, so the count reaches 2.
    QTest::mouseClick(without.button, Qt::LeftButton);
    QCOMPARE(presses, 2);
}

void TestUikitControls::filledButtonHasExactSize()
{
    // The label is far longer than the button, yet the button keeps exactly the size it was given,
    // 140×40.
    QWidget parent;
    auto *b = ButtonFactory::buildFilledButton(&parent, QStringLiteral("Re-scan all receivers now"), QSize(140, 40),
                                               icons::restart(), [] {});
    QCOMPARE(b->size(), QSize(140, 40));
    QCOMPARE(b->backgroundColor(), Application::primaryContainer());
    QCOMPARE(b->foregroundColor(), Application::onPrimaryContainer());
    // An outlined button built without an action gets both the disabled text colour and the
    // disabled fill.
    auto *o = ButtonFactory::buildOutlinedButton(&parent, QStringLiteral("Save"), QString(), {});
    QCOMPARE(o->foregroundColor(), KitStyle::disabledForeground());
    QCOMPARE(o->backgroundColor(), KitStyle::disabledFill());
}

void TestUikitControls::circularButtonHoverAndRelease()
{
    int presses = 0;
    QWidget host;
    auto *b = new CircularButton([&] { ++presses; }, &host);
    host.show();
    // Without a size argument the circular button is 34×34, and its fill is fully transparent
    // until it is hovered.
    QCOMPARE(b->size(), QSize(34, 34));
    QCOMPARE(b->fillColor().alpha(), 0);
    // The enter event is built by hand with the same local, scene and global point and sent
    // directly, so no real cursor is needed.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(b, &enter);
    QVERIFY(b->isHovered());
    QCOMPARE(b->fillColor(), Application::primaryContainer());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(b, &leave);
    QCOMPARE(b->fillColor().alpha(), 0);

    // The action runs on release, not on press.
    QTest::mousePress(b, Qt::LeftButton);
    // A press alone runs nothing; the count rises only on release.
    QCOMPARE(presses, 0);
    QTest::mouseRelease(b, Qt::LeftButton);
    QCOMPARE(presses, 1);
}

// ---- countdown ----

void TestUikitControls::countdownLabelsAndPresses()
{
    int presses = 0;
    // The defaults are a 1000 ms tick and a size of 72×30.
    CountdownButton button(QStringLiteral("Check"), 5, [&] { ++presses; });
    QCOMPARE(button.tickIntervalMs(), 1000);
    QCOMPARE(button.size(), QSize(72, 30));
    // The tick is cut to 60 ms so that the five-second countdown finishes in a few hundred
    // milliseconds.
    button.setTickIntervalMs(60);
    button.show();
    // The label list is seeded with the title, so the expected sequence begins with "Check".
    QStringList labels{button.label()};
    connect(&button, &CountdownButton::labelChanged, this, [&](const QString &l) { labels.append(l); });

    // The first click runs the action at once and shows "5s"; a second click while counting is
    // ignored.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(presses, 1);
    QCOMPARE(button.label(), QStringLiteral("5s"));
    QVERIFY(button.isCounting());
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(presses, 1);

    // The labels count down from 5s to 1s and then return to the title, with no repeats in
    // between.
    QTRY_COMPARE_WITH_TIMEOUT(labels, (QStringList{"Check", "5s", "4s", "3s", "2s", "1s", "Check"}), 5000);
    // The title is back one step before the button takes presses again.
    if (button.isCounting()) {
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(presses, 1);
    }
    QTRY_VERIFY(!button.isCounting());
    // The remaining seconds are reset to 5, so the next click starts a full countdown and shows
    // "5s" again.
    QCOMPARE(button.remainingSeconds(), 5);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(presses, 2);
    QCOMPARE(button.label(), QStringLiteral("5s"));
}

void TestUikitControls::buttonTextsAreReadableInEveryState()
{
    // The ratio itself, on the guidelines' own reference pairs.
    QCOMPARE(qRound(KitStyle::contrastRatio(Qt::black, Qt::white) * 100), 2100);
    // Rounding the ratio to hundredths turns the comparison into exact integers: 21:1 becomes 2100
    // and the grey pair becomes 448.
    QCOMPARE(qRound(KitStyle::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white) * 100), 448);

    // Every state of the QAV button and of the countdown button, on the dark page and on the
    // lighter card and dialog surface they sit on: at least 4.5:1.
    const QList<QColor> grounds{Theme::background(), QColor::fromRgba(0xFF2B3133)};
    // Holds one button state: its name for the failure message, its fill and its text colour.
    struct Sample {
        QString state;
        QColor fill;
        QColor text;
    };
    QList<Sample> samples;
    // The steady, lit and disabled QAV colours are sampled from three separate buttons.
    BlinkingButton qav(QStringLiteral("QAV"), false, [] {});
    samples.append({QStringLiteral("QAV steady"), qav.backgroundColor(), qav.labelColor()});
    // The button is switched to blinking, and the wait for the lit phase lets the highlighted
    // colours be sampled.
    qav.setInputs(true, [] {});
    QTRY_VERIFY_WITH_TIMEOUT(qav.isHighlighted(), 3000);
    samples.append({QStringLiteral("QAV lit"), qav.backgroundColor(), qav.labelColor()});
    BlinkingButton qavOff(QStringLiteral("QAV"), false, {});
    samples.append({QStringLiteral("QAV disabled"), qavOff.backgroundColor(), qavOff.labelColor()});

    CountdownButton check(QStringLiteral("Check"), 5, [] {});
    // A one-minute tick keeps the button counting for as long as its colours are being sampled.
    check.setTickIntervalMs(60000);
    check.show();
    samples.append({QStringLiteral("Check idle"), check.fillColor(), check.textColor()});
    QTest::mouseClick(&check, Qt::LeftButton);
    QVERIFY(check.isCounting());
    samples.append({QStringLiteral("Check counting"), check.fillColor(), check.textColor()});
    // The disabled state is reached by disabling the button directly while it is still counting.
    check.setEnabled(false);
    samples.append({QStringLiteral("Check disabled"), check.fillColor(), check.textColor()});

    for (const Sample &sample : samples) {
        for (const QColor &ground : grounds) {
            // The samples include the disabled fill with alpha 66, so each fill is first combined
            // with the ground through KitStyle::composite, and the text is measured against the
            // result.
            const QColor fill = KitStyle::composite(sample.fill, ground);
            const double ratio = KitStyle::contrastRatio(sample.text, fill);
            QVERIFY2(
                ratio >= 4.5,
                qPrintable(QStringLiteral("%1 on %2: %3:1").arg(sample.state, ground.name()).arg(ratio, 0, 'f', 2)));
        }
    }
}

void TestUikitControls::countdownWithoutActionIgnoresPresses()
{
    // With no action, a click neither starts the countdown nor changes the title.
    CountdownButton button(QStringLiteral("Check"), 5, {});
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QVERIFY(!button.isCounting());
    QCOMPARE(button.label(), QStringLiteral("Check"));
}

// ---- common controls ----

void TestUikitControls::muteButtonStates_data()
{
    QTest::addColumn<bool>("muted");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<bool>("pressable");
    // Idle uses the primary container fill; muted alone changes only the fill and stays pressable.
    QTest::newRow("idle") << false << false << Application::primaryContainer() << true;
    QTest::newRow("muted") << true << false << QColor::fromRgba(0xFFFF6F00) << true;
    // Busy wins over muted: both busy rows get the disabled fill and ignore presses.
    QTest::newRow("busy") << false << true << QColor(0, 0, 0, 66) << false;
    QTest::newRow("muted and busy") << true << true << QColor(0, 0, 0, 66) << false;
}

void TestUikitControls::muteButtonStates()
{
    QFETCH(bool, muted);
    QFETCH(bool, busy);
    QFETCH(QColor, fill);
    QFETCH(bool, pressable);
    int presses = 0;
    QWidget host;
    // The button is built with the row's muted and busy flags, a size of 36 and an action that
    // counts presses.
    auto *b = CommonWidgets::buildMuteButton(&host, muted, busy, 36, [&] { ++presses; });
    host.show();
    QCOMPARE(b->size(), QSize(36, 36));
    QCOMPARE(b->fillColor(), fill);
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(presses, pressable ? 1 : 0);

    // A rebuild that ends the busy state gives the action back.
    b->setState(muted, false, [&] { ++presses; });
    // After the rebuild with busy off every row is pressable, so pressable rows go from 1 to 2 and
    // busy rows from 0 to 1.
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(presses, pressable ? 2 : 1);
}

void TestUikitControls::antennaButtons()
{
    QWidget host;
    // A selected antenna button uses the primary pair, and setSelected(false) switches it to a
    // fixed unselected fill and text colour.
    auto *a = CommonWidgets::buildAntennaButton(&host, QStringLiteral("A"), QSize(27, 27), true, [] {});
    QCOMPARE(a->fillColor(), Application::primaryContainer());
    QCOMPARE(a->textColor(), Application::onPrimaryContainer());
    a->setSelected(false);
    QCOMPARE(a->fillColor(), QColor::fromRgba(0xFFD9D9D9));
    QCOMPARE(a->textColor(), QColor::fromRgba(0xFF1E4D54));

    int presses = 0;
    // The rotated button is 27×120 and reads "Diversity"; it runs its action on a click like the
    // others.
    auto *d = CommonWidgets::buildRotate90AntennaButton(&host, false, [&] { ++presses; });
    host.show();
    QCOMPARE(d->size(), QSize(27, 120));
    QCOMPARE(d->text(), QStringLiteral("Diversity"));
    QVERIFY(d->isRotated());
    QTest::mouseClick(d, Qt::LeftButton);
    QCOMPARE(presses, 1);
}

namespace {
// Returns the selection flags in column order: A, Diversity, B.
QList<bool> antennaHighlights(const AntennaGroup *group)
{
    return {group->buttonA()->isSelected(), group->buttonDiversity()->isSelected(), group->buttonB()->isSelected()};
}
} // namespace

void TestUikitControls::antennaGroupWithoutChannel()
{
    ReceiverBench bench;
    // The group is built for address 5 with an empty notifier, and the bench has no receivers.
    std::unique_ptr<AntennaGroup> group(CommonWidgets::buildVerticalAntennaGroupForModel8(5, {}));
    group->show();
    // Without a channel the group is not live, and Diversity is shown selected.
    QVERIFY(!group->isLive());
    QCOMPARE(antennaHighlights(group.get()), (QList<bool>{false, true, false}));
    // Shown as usual, not greyed: "Diversity" in the highlight colour.
    QCOMPARE(group->buttonDiversity()->fillColor(), Application::primaryContainer());
    QCOMPARE(group->buttonA()->fillColor(), QColor::fromRgba(0xFFD9D9D9));
    // Clicks on A and B change neither the selection nor the bus: after 20 ms of event processing
    // the request log is still empty.
    QTest::mouseClick(group->buttonA(), Qt::LeftButton);
    QTest::mouseClick(group->buttonB(), Qt::LeftButton);
    spinFor(20);
    QCOMPARE(antennaHighlights(group.get()), (QList<bool>{false, true, false}));
    QVERIFY(bench.bus->requestLog().isEmpty());
}

void TestUikitControls::antennaGroupFollowsAndWritesTheChannel()
{
    ReceiverBench bench;
    // A simulated receiver is placed at address 3, and the scan must find it before its notifier
    // can be fetched.
    bench.add(SimFamily::qav8, 3);
    QVERIFY(bench.scan());
    const auto n = bench.notifier(3);
    QVERIFY(n);

    std::unique_ptr<AntennaGroup> group(CommonWidgets::buildVerticalAntennaGroupForModel8(3, n));
    group->show();
    QVERIFY(group->isLive());
    // The column: A, 4, Diversity, 4, B, 20.
    QCOMPARE(group->buttonA()->geometry(), QRect(0, 0, 27, 27));
    // Each step down the column adds the button height and the gap: 27 + 4 = 31, then 31 + 120 + 4
    // = 155, then 155 + 27 + 20 = 202 for the hint.
    QCOMPARE(group->buttonDiversity()->geometry(), QRect(0, 31, 27, 120));
    QCOMPARE(group->buttonB()->geometry(), QRect(0, 155, 27, 27));
    QCOMPARE(group->sizeHint().height(), 202);
    QCOMPARE(antennaHighlights(group.get()), (QList<bool>{false, true, false}));

    QTest::mouseClick(group->buttonB(), Qt::LeftButton);
    // The click updates the notifier and the highlight at once, while the receiver's setting
    // arrives later, so only that check waits.
    QCOMPARE(n->antenna, VokraAntenna::b);
    QCOMPARE(antennaHighlights(group.get()), (QList<bool>{false, false, true}));
    QTRY_COMPARE(bench.receivers[3]->settings().antenna, 1);

    QTest::mouseClick(group->buttonA(), Qt::LeftButton);
    QTRY_COMPARE(bench.receivers[3]->settings().antenna, 0);
    QCOMPARE(antennaHighlights(group.get()), (QList<bool>{true, false, false}));

    // A change made elsewhere (another screen, a failed write's revert) shows too.
    n->setAntenna(VokraAntenna::phase);
    // Setting the notifier directly moves the highlight as well, and it also writes the new value
    // to the receiver.
    QCOMPARE(antennaHighlights(group.get()), (QList<bool>{false, true, false}));
    QTRY_COMPARE(bench.receivers[3]->settings().antenna, 2);
    // Exactly one write is recorded per change, in the order the changes were made.
    QCOMPARE(bench.requests("#03R"), (QList<QByteArray>{"#03R1", "#03R0", "#03R2"}));
}

void TestUikitControls::popupMenuItems_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("texts");
    // pick marks the selected entry, and pad takes its place on every other entry while something
    // is selected.
    const QString pick = QStringLiteral("\u29BF ");
    const QString pad = QStringLiteral("\u3000");
    // Selection is 1-based: 2 marks the second item.
    QTest::newRow("second selected") << QStringList{"Group 1", "Group 2", "Group 3"} << 2
                                     << QStringList{pad + "Group 1", pick + "Group 2", pad + "Group 3"};
    // With -1 no entry gets a prefix, but an index past the end, as in the row with 7, pads every
    // entry.
    QTest::newRow("none selected") << QStringList{"Group 1", "Group 2", "Group 3"} << -1
                                   << QStringList{"Group 1", "Group 2", "Group 3"};
    QTest::newRow("first selected") << QStringList{"A", "B"} << 1 << QStringList{pick + "A", pad + "B"};
    QTest::newRow("selected out of range") << QStringList{"A", "B"} << 7 << QStringList{pad + "A", pad + "B"};
    // An empty list yields no entries whatever the selection.
    QTest::newRow("empty") << QStringList{} << 1 << QStringList{};
}

void TestUikitControls::popupMenuItems()
{
    QFETCH(QStringList, items);
    QFETCH(int, selected);
    QFETCH(QStringList, texts);
    const QList<PopupMenuItem> entries = CommonWidgets::createPopupMenuItems(items, selected);
    QCOMPARE(entries.size(), texts.size());
    for (int i = 0; i < entries.size(); ++i) {
        // Each entry's value is its 1-based position.
        QCOMPARE(entries.at(i).value, i + 1);
        QCOMPARE(entries.at(i).text, texts.at(i));
    }
}

void TestUikitControls::popupMenuFill()
{
    QMenu menu;
    // Selecting 3 marks the third entry, and each action carries its entry's value as data.
    CommonWidgets::fillPopupMenu(&menu, CommonWidgets::createPopupMenuItems({"Off", "Low", "High"}, 3));
    const QList<QAction *> actions = menu.actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions.at(2)->data().toInt(), 3);
    QCOMPARE(actions.at(2)->text(), QStringLiteral("\u29BF High"));
    QCOMPARE(actions.at(0)->data().toInt(), 1);
    // Entries are 48 high.
    menu.adjustSize();
    // adjustSize lays the menu out, so actionGeometry reports real row heights.
    QVERIFY(menu.actionGeometry(actions.at(1)).height() >= CommonWidgets::kPopupItemHeight);
}

void TestUikitControls::popupMenuLabelsLineUp()
{
    // Labels of equal width end at the same column when they start at the same one, whether or
    // not the entry carries the selection mark.
    QMenu menu;
    CommonWidgets::fillPopupMenu(&menu, CommonWidgets::createPopupMenuItems({"Group 1", "Group 2", "Group 3"}, 2));
    menu.adjustSize();
    // The grabbed image is in device pixels, so each action's band is scaled by the image's pixel
    // ratio before it is scanned.
    const QImage image = menu.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    QList<int> rightEdges;
    QList<int> leftEdges;
    for (QAction *action : menu.actions()) {
        const QRect band = menu.actionGeometry(action);
        int right = -1;
        int left = image.width();
        for (int y = qRound(band.top() * ratio); y < qRound(band.bottom() * ratio); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Pixels with a grey level below 100 count as ink, and the leftmost and rightmost
                // ink columns of each row band are kept.
                if (qGray(image.pixel(x, y)) < 100) {
                    right = qMax(right, x);
                    left = qMin(left, x);
                }
            }
        }
        // Every entry must have some ink; otherwise its edges stay at their starting values.
        QVERIFY(right >= 0);
        rightEdges.append(right);
        leftEdges.append(left);
    }
    // The marked entry at index 1 ends at the same column as the two padded entries.
    QCOMPARE(rightEdges.at(1), rightEdges.at(0));
    QCOMPARE(rightEdges.at(2), rightEdges.at(0));
    // The mark stands left of the labels.
    QVERIFY(leftEdges.at(1) < leftEdges.at(0));
}

void TestUikitControls::addressLabelFitsText()
{
    auto small = std::unique_ptr<AddressLabel>(CommonWidgets::buildAddressLabel(QStringLiteral("07"), 40, 20));
    auto tall = std::unique_ptr<AddressLabel>(CommonWidgets::buildAddressLabel(QStringLiteral("07"), 40, 30));
    // The label text, box width, box height and an optional background are passed; without a
    // background it is black.
    auto narrow = std::unique_ptr<AddressLabel>(
        CommonWidgets::buildAddressLabel(QStringLiteral("64"), 20, 30, QColor(Qt::darkRed)));
    QCOMPARE(small->size(), QSize(40, 20));
    QCOMPARE(narrow->background(), QColor(Qt::darkRed));
    QCOMPARE(small->background(), QColor(Qt::black));
    // Taller boxes give larger text; the text always fits inside its box.
    QVERIFY(tall->fittedFontSize() > small->fittedFontSize());
    // The fitted bold mono font is measured against each box, with 0.5 px of slack for fractional
    // metrics.
    for (AddressLabel *label : {small.get(), tall.get(), narrow.get()}) {
        const QFontMetricsF fm(KitStyle::monoFont(label->fittedFontSize(), QFont::Bold));
        QVERIFY(fm.horizontalAdvance(label->text()) <= label->width() + 0.5);
        QVERIFY(fm.height() <= label->height() + 0.5);
    }
    // The narrow box has the same height as the tall one, so its smaller font shows that the width
    // also limits the size.
    QVERIFY(narrow->fittedFontSize() < tall->fittedFontSize());
}

void TestUikitControls::colorBgLabelPlaceholder()
{
    // With no text, the label shows a LoadingText placeholder whose text changes over time.
    std::unique_ptr<ColorBackgroundLabel> label(
        CommonWidgets::buildColorBgLabel(120, std::nullopt, QColor::fromRgba(0xFF26B00E)));
    label->show();
    QCOMPARE(label->width(), 120);
    QVERIFY(label->loadingText());
    const QString first = label->loadingText()->text();
    QTRY_VERIFY(label->loadingText()->text() != first);

    label->setText(QStringLiteral("CH 12"));
    // Setting text removes the placeholder child altogether instead of hiding it.
    QVERIFY(!label->loadingText());
    QVERIFY(!label->findChild<LoadingText *>());
    QCOMPARE(label->text(), std::optional<QString>(QStringLiteral("CH 12")));

    // Going back to no text creates a visible placeholder again.
    label->setText(std::nullopt);
    QVERIFY(label->loadingText());
    QVERIFY(label->loadingText()->isVisible());
}

void TestUikitControls::groupTitleStraddlesFrame()
{
    auto *content = new QLabel(QStringLiteral("content"));
    content->setMinimumSize(160, 60);
    // The group is given a title, the content, two colours and two sizes, and the frame and title
    // are placed by its margins.
    GroupWidget group(QStringLiteral("Squelch"), content, Application::primary(), Application::surface(), 6, 12);
    group.show();
    group.adjustSize();
    const QRectF frame = group.frameRect();
    const QRectF title = group.titleRect();
    QCOMPARE(frame.top(), GroupWidget::kMarginV);
    QCOMPARE(frame.left(), GroupWidget::kMarginH);
    QCOMPARE(title.left(), GroupWidget::kTitleLeft);
    // The frame's top line runs through the title box.
    QVERIFY(title.top() < frame.top() && frame.top() < title.bottom());
    // The content sits inside the frame, left padding 13 inside the border, below the title.
    const QRect c = content->geometry();
    QVERIFY(frame.contains(QRectF(c)));
    // The content's left edge must be at 15.
    QCOMPARE(c.left(), 1 + 1 + 13);
    QVERIFY(c.top() >= title.bottom());
}

void TestUikitControls::picturesAreValid_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("valid");
    QTest::newRow("missing file") << QStringLiteral(":/assets/images/no_such_picture.svg") << false;
    // One row per icon, tagged with the file name after the last slash; the missing resource gives
    // the invalid row.
    for (const QString &p : {icons::close(), icons::info(), icons::arrowUp(), icons::arrowDown(), icons::arrowLeft(),
                             icons::arrowRight(), icons::restart(), icons::settings(), icons::ballot(), icons::clock(),
                             icons::checkBox(), icons::checkBoxBlank(), icons::logo(), icons::microphone(),
                             icons::receiver(), icons::encryptionKey(), icons::muteOn()}) {
        QTest::newRow(qPrintable(p.section(QLatin1Char('/'), -1))) << p << true;
    }
}

void TestUikitControls::picturesAreValid()
{
    QFETCH(QString, path);
    QFETCH(bool, valid);
    QCOMPARE(SvgPainter::isValid(path), valid);
    if (!valid) {
        // An invalid path renders a null image.
        QVERIFY(SvgPainter::render(path, QSizeF(24, 24), 2.0).isNull());
        return;
    }
    // Rendered at twice the scale, the picture has twice the pixels and something visible.
    const QImage image = SvgPainter::render(path, QSizeF(24, 24), 2.0, Qt::white);
    QVERIFY(!image.isNull());
    QCOMPARE(image.devicePixelRatio(), 2.0);
    QVERIFY(image.width() == 48 || image.height() == 48);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    // More than 20 pixels must have alpha above 128, so the render is not blank.
    QVERIFY(opaque > 20);
}

// ---- rename dialog ----

void TestUikitControls::renameDialog_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("typed"); // null: leave the editor as it is
    QTest::addColumn<QString>("finish");
    QTest::addColumn<bool>("hasResult");
    QTest::addColumn<QString>("result");
    QTest::newRow("ok keeps the name") << "Mic 1" << QString() << "ok" << true << "Mic 1";
    QTest::newRow("ok with typed text") << "Mic 1"
                                        << "Lead vocal"
                                        << "ok" << true << "Lead vocal";
    QTest::newRow("enter with typed text") << "Mic 1"
                                           << "Bass"
                                           << "enter" << true << "Bass";
    QTest::newRow("cancel") << "Mic 1"
                            << "Lead vocal"
                            << "cancel" << false << QString();
    QTest::newRow("escape") << "Mic 1"
                            << "Lead vocal"
                            << "escape" << false << QString();
    // An empty editor gives no result even with OK, while a null typed value leaves the current
    // name in place.
    QTest::newRow("ok with empty editor") << "Mic 1"
                                          << ""
                                          << "ok" << false << QString();
    // Typing 26 letters keeps only the first 20.
    QTest::newRow("at most 20 characters") << ""
                                           << "abcdefghijklmnopqrstuvwxyz"
                                           << "ok" << true << "abcdefghijklmnopqrst";
}

void TestUikitControls::renameDialog()
{
    QFETCH(QString, current);
    QFETCH(QString, typed);
    QFETCH(QString, finish);
    QFETCH(bool, hasResult);
    QFETCH(QString, result);
    // The window is the dialog's parent and lives for the whole case.
    std::unique_ptr<QWidget> window(makeWindow());

    bool seen = false;
    QString title;
    QString hint;
    bool hintFits = false;
    QString initial;
    bool focused = false;
    // InputDialog::show returns only with the result, so the dialog is inspected and driven from
    // this callback, which copies what it sees into the locals checked afterwards.
    whenModalShown<InputDialog>([&](InputDialog *dialog) {
        seen = true;
        title = dialog->windowTitle();
        auto *editor = dialog->findChild<QLineEdit *>(QStringLiteral("renameEditor"));
        // The hint must fit in the editor's width with 12 px to spare.
        hint = editor->placeholderText();
        // The whole hint fits the editor (not cut off with an ellipsis).
        hintFits = editor->width() >= QFontMetrics(editor->font()).horizontalAdvance(hint) + 12;
        initial = editor->text();
        // Focus counts if the editor has it now or is the dialog's focus widget.
        focused = editor->hasFocus() || dialog->focusWidget() == editor;
        // A null typed value leaves the editor untouched; otherwise it is cleared and the text is
        // typed key by key.
        if (!typed.isNull()) {
            editor->clear();
            QTest::keyClicks(editor, typed);
        }
        // OK and Cancel are clicked; Enter and Escape are typed into the editor.
        if (finish == QLatin1String("ok")) {
            QTest::mouseClick(dialog->findChild<QWidget *>(QStringLiteral("renameOkButton")), Qt::LeftButton);
        } else if (finish == QLatin1String("cancel")) {
            QTest::mouseClick(dialog->findChild<QWidget *>(QStringLiteral("renameCancelButton")), Qt::LeftButton);
        } else if (finish == QLatin1String("enter")) {
            QTest::keyClick(editor, Qt::Key_Return);
        } else {
            QTest::keyClick(editor, Qt::Key_Escape);
        }
    });
    const std::optional<QString> name = InputDialog::show(window.get(), current);

    QVERIFY(seen);
    QCOMPARE(title, QStringLiteral("Rename"));
    QCOMPARE(hint, QStringLiteral("Please enter a new name for the item."));
    QVERIFY(hintFits);
    QCOMPARE(initial, current);
    QVERIFY(focused);
    // Cancel, Escape and an empty editor give no value; in every other row the text returned must
    // match.
    QCOMPARE(name.has_value(), hasResult);
    if (hasResult) {
        QCOMPARE(*name, result);
    }
}

// ---- self-closing dialog ----

void TestUikitControls::autoDismissStyles_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QColor>("background");
    // The style is stored as an int and cast back to DialogStyle in the test.
    QTest::newRow("first: white") << int(DialogStyle::plain) << QColor(Qt::white);
    QTest::newRow("second: amber") << int(DialogStyle::warning) << QColor::fromRgba(0xFFFF6F00);
    QTest::newRow("third: red") << int(DialogStyle::error) << QColor::fromRgba(0xFFF44336);
}

void TestUikitControls::autoDismissStyles()
{
    QFETCH(int, style);
    QFETCH(QColor, background);
    // A dismissal time of 1 second appears as 1000 ms.
    AutoDismissDialog dialog(QStringLiteral("x"), 1, static_cast<DialogStyle>(style));
    QCOMPARE(dialog.backgroundColor(), background);
    QCOMPARE(dialog.dismissAfterMs(), 1000);
    // It closes itself after its seconds, with a positive result.
    QSignalSpy finished(&dialog, &QDialog::finished);
    // The spy is attached before open(), and wait() runs the event loop for up to 5 s until
    // finished arrives with an Accepted result.
    dialog.open();
    QVERIFY(dialog.isVisible());
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
}

void TestUikitControls::autoDismissWarningClosesItself()
{
    std::unique_ptr<QWidget> window(makeWindow());
    QElapsedTimer clock;
    clock.start();
    // The QPointer becomes null once the dialog is deleted, which is how its closing is detected.
    QPointer<AutoDismissDialog> dialog =
        AutoDismissDialog::showWarning(window.get(), QStringLiteral("No receiver found"));
    // The call does not wait: the dialog is open and modal when it returns.
    QVERIFY(dialog);
    // The call has already returned while the dialog is visible and modal on the window.
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->parentWidget(), window.get());
    QCOMPARE(dialog->style(), DialogStyle::warning);
    QCOMPARE(dialog->backgroundColor(), KitStyle::amber());
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("autoDismissMessage"))->text(),
             QStringLiteral("No receiver found"));
    // After 300 ms the dialog is still open.
    spinFor(300);
    QVERIFY(dialog);
    // The closing must come no earlier than 3000 × 0.95 − 5 = 2845 ms after the call.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
    // Not before its time (a coarse timer may fire up to 5 % early).
    QVERIFY2(clock.elapsed() >= 3000 * 0.95 - 5, qPrintable(QString::number(clock.elapsed())));
}

// ---- snack bar ----

void TestUikitControls::snackBarDropsSecondMessage()
{
    std::unique_ptr<QWidget> window(makeWindow());
    // showWarning returns true when it shows a bar, and current() returns that bar.
    QVERIFY(SnackBar::showWarning(window.get(), QStringLiteral("first"), 1500));
    SnackBar *bar = SnackBar::current();
    QVERIFY(bar);
    QCOMPARE(bar->text(), QStringLiteral("first"));
    QCOMPARE(bar->backgroundColor(), KitStyle::amber());
    // Floating over the bottom of the window, inside its margins.
    QCOMPARE(bar->parentWidget(), window.get());
    QVERIFY(bar->isVisible());
    // QRect::bottom() is top + height − 1, hence the − 1: the bar's last row sits kMargin above
    // the window's bottom edge.
    QCOMPARE(bar->geometry().bottom(), window->height() - SnackBar::kMargin - 1);
    QCOMPARE(bar->geometry().left(), SnackBar::kMargin);
    QVERIFY(bar->findChild<CircularButton *>(QStringLiteral("xoSnackBarClose")));

    spinFor(100);
    // A second message within the first one's time is refused: the call returns false, and the
    // same bar keeps its text.
    QVERIFY(!SnackBar::showWarning(window.get(), QStringLiteral("second"), 1500));
    QCOMPARE(SnackBar::current(), bar);
    QCOMPARE(bar->text(), QStringLiteral("first"));
    QVERIFY(SnackBar::isShowing());

    // After the first message's time the flag clears and the bar goes.
    QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::isShowing(), 10000);
    // The flag clears first, and the bar itself may go a little later, so both checks wait.
    QTRY_VERIFY(!SnackBar::current());
    // After that a new message is accepted, and showMessage uses the grey background where
    // showWarning uses amber.
    QVERIFY(SnackBar::showMessage(window.get(), QStringLiteral("third"), 300));
    QCOMPARE(SnackBar::current()->text(), QStringLiteral("third"));
    QCOMPARE(SnackBar::current()->backgroundColor(), KitStyle::messageGrey());
}

void TestUikitControls::snackBarFlagOutlivesEarlyClose()
{
    std::unique_ptr<QWidget> window(makeWindow());
    QVERIFY(SnackBar::showMessage(window.get(), QStringLiteral("saved"), 1500));
    QPointer<SnackBar> bar = SnackBar::current();
    // Clicking the close button removes the bar before its time is up.
    QTest::mouseClick(bar->findChild<CircularButton *>(QStringLiteral("xoSnackBarClose")), Qt::LeftButton);
    QTRY_VERIFY(bar.isNull());
    // Closed early, but the message's time has not run out: another one is still dropped.
    QVERIFY(SnackBar::isShowing());
    // The flag still holds until the 1500 ms run out, so the next message is refused and no bar is
    // created.
    QVERIFY(!SnackBar::showMessage(window.get(), QStringLiteral("again"), 1500));
    QVERIFY(!SnackBar::current());
    QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::isShowing(), 10000);
    // The short 200 ms lets the flag clear before the next case's init.
    QVERIFY(SnackBar::showMessage(window.get(), QStringLiteral("again"), 200));
}

void TestUikitControls::snackBarNeedsAWindow()
{
    // Without a window the message is refused, and the flag is left clear, so later messages are
    // not blocked.
    QVERIFY(!SnackBar::showMessage(nullptr, QStringLiteral("lost"), 500));
    QVERIFY(!SnackBar::isShowing());
}

QTEST_MAIN(TestUikitControls)
#include "tst_uikit_controls.moc"
