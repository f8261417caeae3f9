#pragma once

#include <QWidget>

#include <functional>

class QStackedWidget;
class QTabBar;

namespace airdeck {

class AppContext;
class SpectrumScreen;
class ReceiverScannerView;

// The "Frequency Analysis" tab: the receiver scanner in single-select mode on the left, where the
// user picks the channel that measures, and the sub-tabs "Spectrum" and "RF Monitor" on the right.
// The chosen sub-tab is published in the context's analysisTab value; leaving the tab while the
// selected channel's sweep or recording runs is refused. The content is built when the page is
// first shown.
class FrequencyAnalysisPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTabStripHeight = 48;
    static constexpr int kWarningMs = 2000;

    FrequencyAnalysisPage(AppContext &context, std::function<void(int)> setHomeTab, QWidget *parent = nullptr);
    ~FrequencyAnalysisPage() override;

    // Switches the sub-tab at once (0 = Spectrum, 1 = RF Monitor).
    void setTabIndex(int index);
    int currentTabIndex() const;
    bool isBuilt() const { return _tabs != nullptr; }
    // The spectrum screen, once built.
    SpectrumScreen *spectrumHome() const { return _spectrum; }
    ReceiverScannerView *scanner() const { return _scanner; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _createWidgets();
    void _handleTabChange(int index);
    void _goBackTabWhileSpectrumRunning();

    AppContext &_context;
    std::function<void(int)> _setHomeTab;
    QTabBar *_tabs = nullptr;
    QStackedWidget *_views = nullptr;
    SpectrumScreen *_spectrum = nullptr;
    ReceiverScannerView *_scanner = nullptr;
};

} // namespace airdeck
