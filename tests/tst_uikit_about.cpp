// The About dialog, its footer credits and the open-source licence page.

#include "state/app_context.h"
#include "support/test_support.h"
#include "uikit/button_factory.h"
#include "uikit/circular_button.h"
#include "views/shell/about_dialog.h"
#include "views/shell/home.h"
#include "views/shell/licenses_page.h"
#include "views/shell/main_window.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>

using namespace airdeck;

namespace {
// Sends a synthetic enter event at (4, 4) straight to the widget, with no real pointer or event
// loop involved.
void enter(QWidget *w)
{
    QEnterEvent e(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(w, &e);
}

void leave(QWidget *w)
{
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}

// The footer shows one label at a time through a stacked widget; this returns the text of the
// label on top.
QString visibleFooterLine(AboutDialog &dialog)
{
    auto *lines = dialog.findChild<QWidget *>(QStringLiteral("aboutFooter"))->findChild<QStackedWidget *>();
    return qobject_cast<QLabel *>(lines->currentWidget())->text();
}
} // namespace

class TestUikitAbout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layout_data();
    void layout();
    void closeButtonCloses();
    void creditsAfterRestingOnFooter();
    void leavingEarlyNeverShowsCredits();
    void reEnteringStartsAFreshDelay();
    void licencePageListsComponents();
    void logoOpensTheDialog();
};

void TestUikitAbout::layout_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("known") << QStringLiteral("Version 1.4.2");
    // A version not yet known shows as an empty label.
    QTest::newRow("not yet known") << QString();
}

void TestUikitAbout::layout()
{
    QFETCH(QString, version);
    QWidget window;
    window.resize(800, 600);
    window.show();
    // The `QPointer` becomes null once the dialog is deleted, which shows that closing the dialog
    // also destroys it.
    QPointer<AboutDialog> dialog = AboutDialog::show(&window, version);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    // Upper bounds only, so the check does not depend on font metrics.
    QVERIFY(dialog->width() <= 390 && dialog->height() <= 210);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("aboutAppName"))->text(), QStringLiteral("Airdeck"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("aboutAppName"))->font().bold(), true);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("aboutVersion"))->text(), version);
    auto *licences = dialog->findChild<QAbstractButton *>(QStringLiteral("aboutLicensesButton"));
    QCOMPARE(licences->text(), QStringLiteral("VIEW OPEN SOURCE LICENSES"));
    QCOMPARE(dialog->findChild<QWidget *>(QStringLiteral("aboutLogo"))->size(), QSize(80, 80));
    // The close button sits in the top right corner.
    auto *close = dialog->findChild<CircularButton *>(QStringLiteral("aboutCloseButton"));
    // Within 60 px of the right edge and less than 30 px from the top.
    QVERIFY(close->geometry().right() > dialog->width() - 60);
    QVERIFY(close->geometry().top() < 30);
    QVERIFY(!dialog->creditsShown());
    QCOMPARE(visibleFooterLine(*dialog), AboutDialog::rightsNotice());
    // Centred on the window it was opened from.
    QVERIFY((dialog->geometry().center() - window.geometry().center()).manhattanLength() <= 2);
    // The name, the version and the link's text end at one column.
    auto *name = dialog->findChild<QLabel *>(QStringLiteral("aboutAppName"));
    // The right end of the name's contents, in dialog coordinates.
    const int nameEnd = name->mapTo(dialog.data(), name->contentsRect().topRight()).x();
    const int linkEnd =
        licences->mapTo(dialog.data(), QPoint(licences->width() - KitButton::horizontalPadding(), 0)).x();
    QVERIFY2(qAbs(nameEnd - linkEnd) <= 1, qPrintable(QStringLiteral("%1 vs %2").arg(nameEnd).arg(linkEnd)));
    dialog->close();
    QTRY_VERIFY(dialog.isNull());
}

void TestUikitAbout::closeButtonCloses()
{
    QWidget window;
    window.show();
    QPointer<AboutDialog> dialog = AboutDialog::show(&window, QStringLiteral("Version 1"));
    // A single click closes the dialog and destroys it.
    QTest::mouseClick(dialog->findChild<CircularButton *>(QStringLiteral("aboutCloseButton")), Qt::LeftButton);
    QTRY_VERIFY(dialog.isNull());
}

void TestUikitAbout::creditsAfterRestingOnFooter()
{
    AboutDialog dialog(QStringLiteral("Version 1"));
    dialog.show();
    // No timer runs until the pointer is over the footer.
    QVERIFY(!dialog.isHoverTimerRunning());
    // A short delay keeps the test fast; the real delay is not checked here.
    dialog.setCreditsDelayMs(200);
    QWidget *footer = dialog.findChild<QWidget *>(QStringLiteral("aboutFooter"));
    enter(footer);
    // Entering starts the timer but does not show the credits at once.
    QVERIFY(dialog.isHoverTimerRunning());
    QVERIFY(!dialog.creditsShown());
    QTRY_VERIFY_WITH_TIMEOUT(dialog.creditsShown(), 5000);
    QCOMPARE(visibleFooterLine(dialog), AboutDialog::creditsLine());
    // Leaving hides the credits at once.
    leave(footer);
    QVERIFY(!dialog.creditsShown());
    QVERIFY(!dialog.isHoverTimerRunning());
    QCOMPARE(visibleFooterLine(dialog), AboutDialog::rightsNotice());
}

void TestUikitAbout::leavingEarlyNeverShowsCredits()
{
    AboutDialog dialog(QStringLiteral("Version 1"));
    dialog.show();
    // The pointer leaves after 150 ms of a 300 ms delay, then the test waits 450 ms, well past the
    // first deadline. No credits means leaving stopped the timer.
    dialog.setCreditsDelayMs(300);
    QWidget *footer = dialog.findChild<QWidget *>(QStringLiteral("aboutFooter"));
    enter(footer);
    spinFor(150);
    leave(footer);
    spinFor(450);
    QVERIFY(!dialog.creditsShown());
}

void TestUikitAbout::reEnteringStartsAFreshDelay()
{
    AboutDialog dialog(QStringLiteral("Version 1"));
    dialog.show();
    // 300 ms of the 400 ms delay pass before the pointer leaves. If the first timer survived, the
    // credits would appear about 100 ms after the second entry.
    dialog.setCreditsDelayMs(400);
    QWidget *footer = dialog.findChild<QWidget *>(QStringLiteral("aboutFooter"));
    QElapsedTimer clock;
    enter(footer);
    spinFor(300);
    leave(footer);
    // The clock starts just before the second entry, so it measures the delay from that entry.
    clock.start();
    enter(footer);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.creditsShown(), 5000);
    // The delay counts from the second entry, not the first (which would show the credits about
    // 100 ms after it); a coarse timer may fire up to 5 % early.
    QVERIFY2(clock.elapsed() >= 400 * 0.95 - 5, qPrintable(QString::number(clock.elapsed())));
}

void TestUikitAbout::licencePageListsComponents()
{
    AboutDialog dialog(QStringLiteral("Version 2.0.1"));
    dialog.show();
    QTest::mouseClick(dialog.findChild<QAbstractButton *>(QStringLiteral("aboutLicensesButton")), Qt::LeftButton);
    // The page is created as a child of the dialog when the button is clicked.
    QPointer<LicensesPage> page = dialog.findChild<LicensesPage *>();
    QVERIFY(page);
    QVERIFY(page->isVisible());
    // The title is the app name followed by the dialog's version text.
    QCOMPARE(page->title(), QStringLiteral("Airdeck Version 2.0.1"));

    // The order is fixed: the page lists the components in this order, and each notice starts with
    // the component name.
    const QList<std::pair<QString, QString>> expected{
        {"Airdeck", "GPL-3.0-or-later"}, {"Qt 6", "LGPLv3"},       {"QCoro", "MIT"},
        {"libserialport", "LGPLv3"},     {"nlohmann/json", "MIT"}, {"QCustomPlot", "GPLv3"},
        {"Noto Mono font", "OFL 1.1"}};
    const QList<OpenSourceComponent> components = LicensesPage::components();
    QCOMPARE(components.size(), expected.size());
    auto *list = page->findChild<QListWidget *>(QStringLiteral("licensesList"));
    QCOMPARE(list->count(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(components.at(i).name, expected.at(i).first);
        QCOMPARE(components.at(i).licence, expected.at(i).second);
        QVERIFY(list->item(i)->text().contains(expected.at(i).first));
        // Choosing a component shows its notice.
        page->setCurrentComponent(i);
        QVERIFY(page->currentNotice().startsWith(expected.at(i).first));
        QVERIFY(page->currentNotice().contains(expected.at(i).second));
    }
    // The loop ends on the font, so the notice shown last names its licence in full.
    QVERIFY(page->currentNotice().contains(QStringLiteral("Open Font License")));
    page->close();
    QTRY_VERIFY(page.isNull());
}

void TestUikitAbout::logoOpensTheDialog()
{
    AppContext context;
    MainWindow window(context);
    window.resize(1000, 750);
    window.show();
    window.home()->setVersionText(QStringLiteral("Version 9.9.9"));
    // A press alone, without a release, opens the dialog.
    QTest::mousePress(window.home()->logo(), Qt::LeftButton);
    auto *dialog = window.findChild<AboutDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // The version text set on the home view is passed to the new dialog.
    QCOMPARE(dialog->versionText(), QStringLiteral("Version 9.9.9"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("aboutVersion"))->text(), QStringLiteral("Version 9.9.9"));
    // A fresh dialog starts with the credits hidden.
    QVERIFY(!dialog->creditsShown());
    dialog->close();
}

QTEST_MAIN(TestUikitAbout)
#include "tst_uikit_about.moc"
