#pragma once

#include "views/shell/main_tab.h"
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <map>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QScrollArea;

namespace airdeck {

class AppContext;
class MonitorChannelWidget;
class MonitorSelection;
class MonitorSidePanel;
class KitButton;
class FloatingActionButton;
class ReorderableFlow;
class RxChannelInfo;

// The Monitor tab: a wall of channel cards, one per channel of the monitor selection in its
// order, reordered by dragging or sorted by address; the "Sort By Address" button and the
// button that slides in the side panel with the receiver scanner (multi-select) from the right.
// After 5 seconds without mouse movement over the cards the two buttons fade to 20 % and the
// pointer hides over the cards, so that the page can serve as an unattended display; any
// mouse movement there shows them again. The side panel opens 200 ms after the page is first
// shown, and again once a new scan has emptied and refilled the discovered channel list.
class MonitorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMonitorTab = tabIndex(MainTab::monitor);
    static constexpr int kHideDelayMs = 5000;
    static constexpr int kOpenPanelDelayMs = 200;
    static constexpr int kPanelWidth = 386;
    static constexpr qreal kFadedOpacity = 0.2;

    explicit MonitorPage(AppContext &context, QWidget *parent = nullptr);
    ~MonitorPage() override;

    // The addresses of the cards, in display order.
    QList<int> cardOrder() const;
    MonitorChannelWidget *card(int address) const;
    ReorderableFlow *cardArea() const { return _flow; }
    // "Choose channels in the side panel", shown while no channel is chosen.
    QLabel *emptyHint() const { return _emptyHint; }

    bool buttonsVisible() const { return _buttonsVisible; }
    QTimer *hideTimer() { return &_hideTimer; }

    bool isPanelOpen() const { return _panelOpen; }
    void openPanel();
    void closePanel();
    QWidget *sidePanel() const;
    QWidget *sortButton() const;
    FloatingActionButton *panelButton() const { return _fab; }
    // The opacity of the two buttons now: 1, or 0.2 while they are faded.
    qreal buttonsOpacity() const;

    // Moves the card at position `from` to position `to` and keeps that order (manual sorting).
    void reorder(int from, int to);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _refresh();
    void _restartHideTimer();
    void _onHideTimer();
    void _onCardAreaMouseMove();
    void _setButtonsVisible(bool visible);
    void _syncSelection();
    void _syncSortButton();
    void _onChannelListChanged(bool previousEmpty, bool nextEmpty);
    void _placeOverlays();
    void _placeControls();
    void _updateBottomRoom();

    AppContext &_context;
    MonitorSelection &_monitor;
    QScrollArea *_scroll = nullptr;
    ReorderableFlow *_flow = nullptr;
    QLabel *_emptyHint = nullptr;
    std::map<int, MonitorChannelWidget *> _cards;
    QPointer<KitButton> _sortButton;
    FloatingActionButton *_fab = nullptr;
    QWidget *_controls = nullptr;
    QGraphicsOpacityEffect *_fade = nullptr;
    MonitorSidePanel *_panel = nullptr;
    QWidget *_scrim = nullptr;
    QPropertyAnimation *_slide = nullptr;

    bool _openPanelFlag = true;
    bool _emptied = false;
    bool _buttonsVisible = true;
    bool _panelOpen = false;
    bool _filterInstalled = false;
    QTimer _hideTimer;
    QTimer _openPanelTimer;
};

} // namespace airdeck
