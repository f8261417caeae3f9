#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

class QLabel;
class QStackedWidget;

namespace airdeck {

class CircularButton;
class KitButton;

// The About dialog: the logo, "Airdeck", the version text, a button to the open-source
// licences and a footer with the rights notice. Resting the pointer on the footer for 20 seconds
// shows a credits line in its place until the pointer leaves.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 390;
    static constexpr int kMaxHeight = 210;
    static constexpr int kCreditsDelayMs = 20000;

    AboutDialog(const QString &versionText, QWidget *parent = nullptr);
    ~AboutDialog() override;

    // Opens the dialog modally over `parent`'s window and returns at once; it deletes itself when
    // closed.
    static AboutDialog *show(QWidget *parent, const QString &versionText);
    using QDialog::show;

    static QString applicationName();
    static QString rightsNotice();
    static QString creditsLine();

    QString versionText() const { return _versionText; }
    bool creditsShown() const { return _credits; }
    bool isHoverTimerRunning() const { return _hoverTimer.isActive(); }
    // How long the pointer must rest on the footer (20 s; tests shorten it).
    void setCreditsDelayMs(int ms) { _hoverTimer.setInterval(ms); }

    // Opens the licence page (the "VIEW OPEN SOURCE LICENSES" button).
    void openLicenses();

Q_SIGNALS:
    void creditsChanged(bool shown);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _setCredits(bool shown);

    QString _versionText;
    QWidget *_footer = nullptr;
    QStackedWidget *_footerLines = nullptr;
    QTimer _hoverTimer;
    bool _credits = false;
};

} // namespace airdeck
