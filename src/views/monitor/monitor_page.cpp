/*
 * Builds the Monitor tab: a scroll area holding a ReorderableFlow with one MonitorChannelWidget
 * per selected address, an empty hint, a bottom-right row of controls, and a scrim and side panel
 * stacked above them. The MonitorSelection is the source of the cards: its changed signal rebuilds
 * them and the sort box, and a drag in the flow comes back through reorder, which writes the
 * selection instead of moving cards itself. An application-wide event filter, installed only while
 * the page is shown, turns mouse movement over the cards into a restart of the hide timer that
 * fades the buttons and blanks the pointer. The panel slides between x = width() (closed, just
 * past the right edge) and width() − kPanelWidth (open).
 */
#include "views/monitor/monitor_page.h"

#include "l10n/app_localizations.h"
#include "platform/log.h"
#include "state/app_context.h"
#include "state/monitor_selection.h"
#include "state/state_registry.h"
#include "uikit/button_factory.h"
#include "uikit/floating_action_button.h"
#include "uikit/icons.h"
#include "uikit/kit_style.h"
#include "uikit/theme.h"
#include "views/monitor/monitor_channel_widget.h"
#include "views/monitor/reorderable_flow.h"
#include "views/scanner/receiver_scanner_view.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <functional>

namespace airdeck {

namespace {

const Logger &log()
{
    static const Logger logger = Log::getLogger(QStringLiteral("airdeck.monitor_page"));
    return logger;
}

constexpr int kFabSize = 56;
constexpr int kOverlayMargin = 16;
constexpr int kSlideMs = 250;
// Both colours are ARGB values read with QColor::fromRgba.
constexpr QRgb kScrimColor = 0x8A000000;
constexpr QRgb kPanelColor = 0xFF1F2526;

} // namespace

// The darkened page behind the open side panel; a press on it closes the panel.
class MonitorScrim : public QWidget {
public:
    MonitorScrim(std::function<void()> onPress, QWidget *parent) : QWidget(parent), _onPress(std::move(onPress))
    {
        setObjectName(QStringLiteral("monitorScrim"));
        setAccessibleName(AppLocalizations::of().accessibleCloseChannelSelection());
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(kScrimColor));
    }
    // The press is accepted so that it reaches nothing beneath the scrim; _onPress is closePanel,
    // which does nothing once the panel is already closing.
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        _onPress();
    }

private:
    std::function<void()> _onPress;
};

// The side panel: the receiver scanner in multi-select mode, 386 wide, the page's full height.
class MonitorSidePanel : public QWidget {
public:
    // A fixed width with the palette's Window colour filled in, so the cards under the panel do
    // not show through.
    MonitorSidePanel(AppContext &context, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("monitorSidePanel"));
        setAccessibleName(AppLocalizations::of().accessibleChannelSelection());
        setFixedWidth(MonitorPage::kPanelWidth);
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(kPanelColor));
        setPalette(pal);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        _scanner = new ReceiverScannerView(context, ReceiverScannerMode::multiSelect, this);
        column->addWidget(_scanner);
    }

    ReceiverScannerView *scanner() const { return _scanner; }

private:
    ReceiverScannerView *_scanner;
};

MonitorPage::MonitorPage(AppContext &context, QWidget *parent)
    : QWidget(parent), _context(context), _monitor(context.monitor())
{
    setObjectName(QStringLiteral("monitorPage"));
    log().i(QStringLiteral("MonitorPage start"));
    _monitor.setMonitorTab(kMonitorTab); // the selection's channels are polled while this tab is shown
    const AppLocalizations &texts = AppLocalizations::of();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("monitorScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(Theme::scrollBarStyleSheet());
    // Created without a parent; setWidget below reparents it into the scroll area.
    _flow = new ReorderableFlow();
    _flow->setObjectName(QStringLiteral("monitorCards"));
    _flow->setAccessibleName(texts.tabMonitor());
    // Mouse tracking delivers MouseMove without a pressed button, which the event filter needs to
    // bring the faded buttons back.
    _flow->setMouseTracking(true);
    _scroll->setWidget(_flow);
    _scroll->viewport()->setAutoFillBackground(false);
    _flow->setAutoFillBackground(false);
    column->addWidget(_scroll);
    connect(_flow, &ReorderableFlow::reordered, this, &MonitorPage::reorder);

    // What to do next while no channel is chosen.
    _emptyHint = new QLabel(texts.emptyMonitorHint(), this);
    _emptyHint->setObjectName(QStringLiteral("emptyMonitorHint"));
    _emptyHint->setFont(KitStyle::font(18));
    _emptyHint->setAlignment(Qt::AlignCenter);
    // The hint is raised above the card area in _placeOverlays, so it must let presses through to
    // the cards.
    _emptyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette hintPalette = _emptyHint->palette();
    hintPalette.setColor(QPalette::WindowText, Theme::secondary());
    _emptyHint->setPalette(hintPalette);

    // The controls at the bottom right: "Sort By Address" and the side panel's button.
    auto *controls = new QWidget(this);
    controls->setObjectName(QStringLiteral("monitorControls"));
    auto *row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kOverlayMargin);
    // The controls always take the size their buttons ask for, and are placed again whenever that
    // changes, so that they never reach beyond the page's right edge.
    row->setSizeConstraint(QLayout::SetFixedSize);
    _fab = ButtonFactory::buildIconFAB(
        kFabSize, icons::ballot(), [this] { openPanel(); }, controls);
    _fab->setObjectName(QStringLiteral("openChannelSelection"));
    _fab->setAccessibleName(texts.accessibleSelectChannels());
    row->addWidget(_fab, 0, Qt::AlignVCenter);
    // The effect stays disabled while the buttons are shown; _setButtonsVisible enables it to drop
    // them to kFadedOpacity at once, without animation.
    _fade = new QGraphicsOpacityEffect(controls);
    _fade->setOpacity(kFadedOpacity);
    _fade->setEnabled(false);
    controls->setGraphicsEffect(_fade);
    _controls = controls;
    // Must run after _controls is set: it reads _controls->layout() and inserts the sort button at
    // index 0, left of the panel button.
    _syncSortButton();

    _scrim = new MonitorScrim([this] { closePanel(); }, this);
    _scrim->hide();
    _panel = new MonitorSidePanel(context, this);
    _panel->hide();
    // Animates the panel's position only; its width and height are set in _placeOverlays.
    _slide = new QPropertyAnimation(_panel, "pos", this);
    _slide->setDuration(kSlideMs);
    _slide->setEasingCurve(QEasingCurve::OutCubic);
    // Hides the scrim and panel only at the end of a closing slide. A stopped animation does not
    // emit finished, so an open that interrupts a close leaves them shown.
    connect(_slide, &QPropertyAnimation::finished, this, [this] {
        if (!_panelOpen) {
            _panel->hide();
            _scrim->hide();
        }
    });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works while focus is on the page or any of its children, including the side panel.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &MonitorPage::closePanel);

    _hideTimer.setSingleShot(true);
    _hideTimer.setInterval(kHideDelayMs);
    connect(&_hideTimer, &QTimer::timeout, this, &MonitorPage::_onHideTimer);
    _openPanelTimer.setSingleShot(true);
    _openPanelTimer.setInterval(kOpenPanelDelayMs);
    connect(&_openPanelTimer, &QTimer::timeout, this, &MonitorPage::openPanel);

    // Rebuilds the cards and the sort box for the new selection, then restarts the hide timer and,
    // if armed, the delayed panel opening.
    connect(&_monitor, &MonitorSelection::changed, this, [this] {
        _syncSelection();
        _syncSortButton();
        _refresh();
    });
    // Only whether the old and new lists are empty matters here; see _onChannelListChanged.
    connect(&_context.registry().scanRows(), &ObservableScanRows::changed, this,
            [this](const RxChannelInfoList &previous, const RxChannelInfoList &current) {
                _onChannelListChanged(previous.isEmpty(), current.isEmpty());
            });
    _syncSelection();
    _placeOverlays();
    // Two filters on specific widgets, separate from the application-wide filter added in
    // showEvent: control resizes and flow layout requests.
    _controls->installEventFilter(this);
    _flow->installEventFilter(this);
}

MonitorPage::~MonitorPage()
{
    // The page can be destroyed while shown, with the application filter still installed.
    if (_filterInstalled) {
        qApp->removeEventFilter(this);
    }
    log().i(QStringLiteral("MonitorPage dispose"));
}

// The layout's item order. This follows the selection through setWidgets and does not change
// during a drag preview.
QList<int> MonitorPage::cardOrder() const
{
    QList<int> order;
    for (QWidget *w : _flow->widgets()) {
        if (auto *card = qobject_cast<MonitorChannelWidget *>(w)) {
            order.append(card->address());
        }
    }
    return order;
}

MonitorChannelWidget *MonitorPage::card(int address) const
{
    const auto it = _cards.find(address);
    return it == _cards.end() ? nullptr : it->second;
}

QWidget *MonitorPage::sidePanel() const
{
    return _panel;
}

QWidget *MonitorPage::sortButton() const
{
    return _sortButton;
}

qreal MonitorPage::buttonsOpacity() const
{
    // 1.0 while the effect is disabled, even though it still holds kFadedOpacity.
    return _fade->isEnabled() ? _fade->opacity() : 1.0;
}

// _openPanelFlag starts true and is consumed only while the page is visible. The first show, or
// the first refresh after a rescan, therefore schedules openPanel kOpenPanelDelayMs later, and a
// refresh while hidden leaves the flag armed for showEvent.
void MonitorPage::_refresh()
{
    _restartHideTimer();
    if (_openPanelFlag && isVisible()) {
        _openPanelFlag = false;
        _openPanelTimer.start();
    }
}

void MonitorPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Guarded so that repeated show events do not install the filter twice. Mouse moves over a
    // card go to the card's own widgets, so only an application filter sees all of them.
    if (!_filterInstalled) {
        qApp->installEventFilter(this);
        _filterInstalled = true;
    }
    _placeOverlays();
    _refresh();
}

void MonitorPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The page stops watching application events while another tab is shown.
    if (_filterInstalled) {
        qApp->removeEventFilter(this);
        _filterInstalled = false;
    }
}

void MonitorPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _placeOverlays();
}

void MonitorPage::_placeControls()
{
    // For example, a 1000 × 700 page with 300 × 56 controls puts them at (684, 628).
    _controls->move(width() - _controls->width() - kOverlayMargin, height() - _controls->height() - kOverlayMargin);
    _controls->raise();
    // Raising the controls would put them above the scrim and panel, so those two are raised again
    // while open or sliding.
    if (_panelOpen || _slide->state() == QAbstractAnimation::Running) {
        _scrim->raise();
        _panel->raise();
    }
}

void MonitorPage::_updateBottomRoom()
{
    // Room below the last row only when the cards scroll anyway, so that the last row can be
    // scrolled clear of the buttons; cards that fit the page show no scroll bar.
    const int room = kFabSize + 2 * kOverlayMargin;
    // This height leaves out the bottom margin, so adding the room cannot itself make the cards
    // count as scrolling.
    const int content = _flow->flowLayout()->contentHeightForWidth(width());
    const int wanted = content > height() ? room : 0;
    // Set only on change: each change invalidates the flow's layout, which brings a new
    // LayoutRequest back here through the event filter.
    if (_flow->flowLayout()->contentsMargins().bottom() != wanted) {
        _flow->flowLayout()->setContentsMargins(0, 0, 0, wanted);
    }
}

void MonitorPage::_placeOverlays()
{
    // Over the card area (it takes no presses), under the controls and the side panel.
    _emptyHint->setGeometry(rect());
    // The raise order leaves the stack as hint, then controls, then scrim, then panel.
    _emptyHint->raise();
    _updateBottomRoom();
    // adjustSize first, so that _placeControls uses the controls' current size.
    _controls->adjustSize();
    _placeControls();
    _scrim->setGeometry(rect());
    _panel->resize(kPanelWidth, height());
    // While the slide runs, moving the panel here would make it jump; the animation owns its
    // position until it finishes.
    if (_slide->state() != QAbstractAnimation::Running) {
        _panel->move(_panelOpen ? width() - kPanelWidth : width(), 0);
    }
    _scrim->raise();
    _panel->raise();
}

bool MonitorPage::eventFilter(QObject *watched, QEvent *event)
{
    // With SetFixedSize the row resizes itself, for example when the sort button's content
    // changes, and must then be re-anchored to the corner.
    if (watched == _controls && event->type() == QEvent::Resize) {
        _placeControls();
        return false;
    }
    if (watched == _flow && event->type() == QEvent::LayoutRequest) {
        // New cards count once they are shown: the room below them is measured again.
        _updateBottomRoom();
        return false;
    }
    // These events come through the application filter. Only moves over the viewport, the flow or
    // a widget inside the flow count; moves over the controls or the panel do not keep the buttons
    // shown.
    if (event->type() == QEvent::MouseMove && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        if (w == _scroll->viewport() || w == _flow || _flow->isAncestorOf(w)) {
            _onCardAreaMouseMove();
        }
    }
    // The filter only observes and never consumes an event.
    return false;
}

// ---- The hide timer ----

void MonitorPage::_restartHideTimer()
{
    _hideTimer.stop();
    // While the buttons are hidden no timer runs; only a mouse move shows them again.
    if (_buttonsVisible) {
        _hideTimer.start();
    }
}

void MonitorPage::_onHideTimer()
{
    _setButtonsVisible(false);
}

// A move while shown only postpones the fade; a move while hidden shows the buttons and starts a
// fresh kHideDelayMs countdown.
void MonitorPage::_onCardAreaMouseMove()
{
    if (_buttonsVisible) {
        _restartHideTimer();
    } else {
        _hideTimer.stop();
        _setButtonsVisible(true);
        _restartHideTimer();
    }
}

void MonitorPage::_setButtonsVisible(bool visible)
{
    if (visible == _buttonsVisible) {
        return;
    }
    _buttonsVisible = visible;
    _fade->setEnabled(!visible);
    const QCursor pointer = visible ? QCursor(Qt::ArrowCursor) : QCursor(Qt::BlankCursor);
    // Unsetting the cursor restores the inherited one instead of forcing an arrow. Each card hides
    // the pointer over its own buttons separately through setPointerHidden.
    if (visible) {
        _scroll->viewport()->unsetCursor();
        _flow->unsetCursor();
    } else {
        _scroll->viewport()->setCursor(pointer);
        _flow->setCursor(pointer);
    }
    for (const auto &[address, card] : _cards) {
        card->setPointerHidden(!visible);
    }
}

// ---- The cards ----

void MonitorPage::_syncSelection()
{
    // Walks the selection in order, reusing existing cards and creating missing ones. For example,
    // [3, 1, 3] gives cards 3 and 1 in that order.
    const QList<int> &list = _monitor.selectedAddressList();
    QList<QWidget *> widgets;
    widgets.reserve(list.size());
    std::map<int, MonitorChannelWidget *> kept;
    for (int address : list) {
        if (kept.count(address)) {
            continue; // one card per address
        }
        // this-> is required because the local named card is already in scope in its own
        // initializer.
        MonitorChannelWidget *card = this->card(address);
        if (!card) {
            card = new MonitorChannelWidget(_context, address, _flow);
            // A new card copies the page's current pointer state so it matches cards made earlier.
            card->setPointerHidden(!_buttonsVisible);
        }
        kept[address] = card;
        widgets.append(card);
    }
    for (const auto &[address, card] : _cards) {
        if (!kept.count(address)) {
            // Cards no longer selected are hidden at once and deleted later; setWidgets below
            // drops their layout items.
            card->hide();
            card->deleteLater();
        }
    }
    _cards = std::move(kept);
    _flow->setWidgets(widgets);
    _emptyHint->setVisible(_cards.empty());
    _updateBottomRoom();
}

void MonitorPage::_syncSortButton()
{
    // The box is ticked while the selection is sorted by address.
    const bool ticked = _monitor.sortBy() == MonitorSortBy::address;
    const QString icon = ticked ? icons::checkBox() : icons::checkBoxBlank();
    // The QPointer becomes null if the button is destroyed, so the next call builds a new one.
    if (_sortButton) {
        // The same button with the other box: it keeps its place, its focus and its size.
        _sortButton->setIcon(icon);
        return;
    }
    auto *row = static_cast<QHBoxLayout *>(_controls->layout());
    _sortButton = ButtonFactory::buildOutlinedButton(_controls, AppLocalizations::of().btnSortByAddress(), icon,
                                                     [this] { _monitor.setSortBy(MonitorSortBy::address); });
    _sortButton->setObjectName(QStringLiteral("sortByAddress"));
    row->insertWidget(0, _sortButton, 0, Qt::AlignVCenter);
}

void MonitorPage::reorder(int from, int to)
{
    const QList<int> shown = cardOrder();
    // from and to are positions in the displayed order; a value outside it is ignored.
    if (from < 0 || to < 0 || from >= shown.size() || to >= shown.size()) {
        return;
    }
    const int moved = shown[from];
    if (_monitor.sortBy() != MonitorSortBy::manual) {
        // Switching can reorder the list, so the moved card is looked up again by address rather
        // than by position.
        _monitor.setSortBy(MonitorSortBy::manual); // sorts the list by address first
    }
    QList<int> list = _monitor.selectedAddressList();
    // For example, with the list [5, 2, 9] and a move from 0 to 2: 5 is removed, giving [2, 9],
    // then inserted at 2, giving [2, 9, 5].
    const int at = int(list.indexOf(moved));
    if (at < 0) {
        return;
    }
    list.removeAt(at);
    list.insert(qBound(0, to, int(list.size())), moved);
    _monitor.setSelectedAddressList(list);
}

// For example, [a, b] → [] sets _emptied; [] → [a] clears it, arms the flag and, if the page is
// visible, starts the delayed opening.
void MonitorPage::_onChannelListChanged(bool previousEmpty, bool nextEmpty)
{
    // A new scan empties the list and fills it again: the side panel opens again.
    if (_emptied && !nextEmpty) {
        _emptied = false;
        _openPanelFlag = true;
        _refresh();
    }
    if (!previousEmpty && nextEmpty) {
        _emptied = true;
    }
    // Every change makes each card look its channel state up again, since a scan can replace the
    // state objects.
    for (const auto &[address, card] : _cards) {
        card->refreshState();
    }
}

// ---- The side panel ----

void MonitorPage::openPanel()
{
    // A manual open cancels a pending automatic one.
    _openPanelTimer.stop();
    if (_panelOpen) {
        return;
    }
    _panelOpen = true;
    _placeOverlays();
    _scrim->show();
    _panel->show();
    _scrim->raise();
    _panel->raise();
    // The slide starts from wherever the panel is now, so opening during a closing slide reverses
    // it from that point.
    _slide->stop();
    _slide->setStartValue(_panel->pos());
    _slide->setEndValue(QPoint(width() - kPanelWidth, 0));
    _slide->start();
}

void MonitorPage::closePanel()
{
    if (!_panelOpen) {
        return;
    }
    // Cleared before the slide starts, so the finished handler hides the scrim and panel when the
    // slide ends.
    _panelOpen = false;
    _slide->stop();
    _slide->setStartValue(_panel->pos());
    _slide->setEndValue(QPoint(width(), 0));
    _slide->start();
}

} // namespace airdeck
