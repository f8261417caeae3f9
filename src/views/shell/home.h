#pragma once

#include <QLocale>
#include <QString>
#include <QWidget>

#include <functional>

class QTabBar;
class QStackedWidget;
class QLabel;

namespace airdeck {

class AppContext;

// The one main page: a title bar with the logo and "Airdeck", the tab bar with "Device
// Arrangement", "Frequency Analysis" and "Monitor", and the page of the selected tab.
// The current tab index is published in the context's homeTab value.
class Home : public QWidget {
    Q_OBJECT
public:
    explicit Home(AppContext &context, QWidget *parent = nullptr);
    ~Home() override;

    // Switches the main tab at once (0, 1 or 2).
    void setHomeTabIndex(int index);
    int currentTabIndex() const;

    // The callback that the pages receive to force a tab.
    std::function<void(int)> setHomeTab()
    {
        return [this](int i) { setHomeTabIndex(i); };
    }

    QString versionText() const { return _versionText; }
    void setVersionText(const QString &text) { _versionText = text; }

    QWidget *page(int index) const;
    // Replaces the placeholder page of a tab.
    void setPage(int index, QWidget *page);

    QWidget *logo() const;

    // Shows the "DEMO" badge next to the title (the console runs on simulated receivers).
    void setDemoMark(bool shown);
    bool hasDemoMark() const;

    // The system locale changed: the text catalogue of its language becomes the current one and
    // the screens that depend on the catalogue (the TV country labels) follow. Runs on every
    // locale change the window system reports, with the system locale then.
    void followSystemLocale(const QLocale &system);
    // Where the system locale is read when a change is reported (tests replace it).
    void setSystemLocaleSource(std::function<QLocale()> source) { _systemLocale = std::move(source); }

Q_SIGNALS:
    void logoPressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _handleTabChange(int index);

    AppContext &_context;
    QTabBar *_tabController = nullptr;
    QStackedWidget *_pages = nullptr;
    QWidget *_logo = nullptr;
    QLabel *_demoMark = nullptr;
    QString _versionText;
    std::function<QLocale()> _systemLocale = [] { return QLocale::system(); };
};

} // namespace airdeck
