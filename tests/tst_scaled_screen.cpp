// The dialogs on a small, scaled screen: a 1366 × 768 screen at 150 % (911 × 512 logical pixels),
// on which the QAV-8 control dialog (750 high) used to be cut off and could not be moved. Every
// dialog keeps inside the screen's available area, its controls scroll where they must, and the
// frameless ones move by their title area. The size rule itself is a table over the screens
// of 1366 × 768 and 1920 × 1080 at 100 to 200 %.

#include "support/screen_fixture.h"
#include "uikit/circular_button.h"
#include "uikit/dialog_fit.h"
#include "uikit/input_dialog.h"
#include "views/arrangement/arrangement_confirm_dialog.h"
#include "views/control/channel_control_dialog.h"
#include "views/control/ctrl_level_bars.h"
#include "views/shell/about_dialog.h"
#include "views/shell/application.h"
#include "views/shell/licenses_page.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace airdeck;

class TestScaledScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { fixture.emplace(); }
    void cleanup() { fixture.reset(); }

    void fitRule_data();
    void fitRule();
    void theTestScreenIsSmallAndScaled();
    void controlDialogScrollsAndMovesByItsTitleArea_data();
    void controlDialogScrollsAndMovesByItsTitleArea();
    void otherDialogsKeepInsideTheScreen();

private:
    std::optional<ScreenFixture> fixture;
};

void TestScaledScreen::fitRule_data()
{
    QTest::addColumn<QSize>("screen"); // device pixels
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<bool>("scrolls");

    // The available area: the screen in logical pixels less a 40-pixel task bar.
    for (const QSize screen : {QSize(1366, 768), QSize(1920, 1080)}) {
        for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
            const int available = qRound(screen.height() / scale) - 40;
            for (const QSize wanted : {QSize(440, 620), QSize(440, 750), QSize(390, 210)}) {
                QTest::addRow("%dx%d at %d %%, %dx%d", screen.width(), screen.height(), int(scale * 100),
                              wanted.width(), wanted.height())
                    << screen << scale << wanted << (wanted.height() > available - 2 * FittedSize::kMargin);
            }
        }
    }
    QTest::newRow("wider than a narrow area") << QSize(800, 600) << 2.0 << QSize(720, 460) << true;
}

void TestScaledScreen::fitRule()
{
    QFETCH(QSize, screen);
    QFETCH(double, scale);
    QFETCH(QSize, wanted);
    QFETCH(bool, scrolls);
    const QSize available(qRound(screen.width() / scale), qRound(screen.height() / scale) - 40);
    const FittedSize fitted = FittedSize::fit(wanted, available);
    // Always inside the area with its margins; as large as asked where that fits.
    QVERIFY(fitted.size.width() <= available.width() - 2 * FittedSize::kMargin);
    QVERIFY(fitted.size.height() <= available.height() - 2 * FittedSize::kMargin);
    QCOMPARE(fitted.scrollsVertically || fitted.scrollsHorizontally, scrolls);
    if (!scrolls) {
        QCOMPARE(fitted.size, wanted);
    } else if (!fitted.scrollsHorizontally) {
        // Full height of the area, and room for the scroll bar beside the content.
        QCOMPARE(fitted.size,
                 QSize(wanted.width() + FittedSize::kScrollBarExtent, available.height() - 2 * FittedSize::kMargin));
    }
}

void TestScaledScreen::theTestScreenIsSmallAndScaled()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    QCOMPARE(screen->devicePixelRatio(), 1.5);
    QCOMPARE(screen->availableGeometry().size(), QSize(911, 512));
}

void TestScaledScreen::controlDialogScrollsAndMovesByItsTitleArea_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("height");
    QTest::newRow("QAV-8") << int(SimFamily::qav8) << 750;
    QTest::newRow("QAV-7") << int(SimFamily::qav7) << 620;
}

void TestScaledScreen::controlDialogScrollsAndMovesByItsTitleArea()
{
    QFETCH(int, family);
    QFETCH(int, height);
    fixture->add(SimFamily(family), 3);
    QVERIFY(fixture->scan());
    QWidget owner;
    owner.resize(900, 500);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    ChannelControlDialog dialog(fixture->context(), 3, fixture->context().wireless().getChannel(3)->model, &owner);
    dialog.QDialog::show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.contentSize(), QSize(440, height));

    // Inside the screen's available area, whole.
    const QRect area = dialog.screen()->availableGeometry();
    QVERIFY(dialog.height() <= area.height() - 2 * FittedSize::kMargin);
    QVERIFY2(area.contains(dialog.frameGeometry()), "the dialog reaches beyond the screen");
    // The close button in the title area stays in view; the controls scroll below it, down to
    // the level bars at the bottom.
    QVERIFY(dialog.titleArea()->isAncestorOf(dialog.closeButton()));
    QVERIFY(!dialog.closeButton()->visibleRegion().isEmpty());
    QScrollArea *scroll = dialog.scrollArea();
    QVERIFY(scroll->verticalScrollBar()->isVisible());
    QWidget *bars = dialog.levelBars();
    QVERIFY(bars->visibleRegion().boundingRect() != bars->rect()); // cut off at first
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QTRY_COMPARE(bars->visibleRegion().boundingRect(), bars->rect());
    QVERIFY(!dialog.closeButton()->visibleRegion().isEmpty());

    // Dragged by its title area it follows the pointer.
    const QPoint before = dialog.pos();
    QWidget *title = dialog.titleArea();
    QTest::mousePress(title, Qt::LeftButton, Qt::NoModifier, QPoint(60, 20));
    QTest::mouseMove(title, QPoint(100, 40));
    QTRY_COMPARE(dialog.pos(), before + QPoint(40, 20));
    QTest::mouseRelease(title, Qt::LeftButton, Qt::NoModifier, QPoint(60, 20));
    // A press on the close button closes it and moves nothing.
    QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.pos(), before + QPoint(40, 20));
}

void TestScaledScreen::otherDialogsKeepInsideTheScreen()
{
    QWidget owner;
    owner.resize(900, 500);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();

    AboutDialog about(QStringLiteral("Version 1.0"), &owner);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QVERIFY(area.contains(about.frameGeometry()));
    // No frame: dragged anywhere but on a button, it moves.
    const QPoint before = about.pos();
    QTest::mousePress(&about, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QTest::mouseMove(&about, QPoint(230, 160));
    QTRY_COMPARE(about.pos(), before + QPoint(30, 10));
    QTest::mouseRelease(&about, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    about.close();

    LicensesPage licences(QStringLiteral("Airdeck"), QStringLiteral("Version 1.0"), &owner);
    licences.show();
    QVERIFY(QTest::qWaitForWindowExposed(&licences));
    QVERIFY(licences.height() <= area.height() - 2 * FittedSize::kMargin);
    QVERIFY(licences.width() <= area.width() - 2 * FittedSize::kMargin);
    licences.close();

    for (QDialog *dialog : std::initializer_list<QDialog *>{
             new InputDialog(QStringLiteral("LEAD"), &owner),
             new ArrangementConfirmDialog(QStringLiteral("Unsaved Changes"),
                                          QStringLiteral("Do you want to save these changes?"),
                                          {{QStringLiteral("Save"), 1}, {QStringLiteral("No"), 0}}, &owner)}) {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QVERIFY2(dialog->width() <= area.width() && dialog->height() <= area.height(),
                 dialog->metaObject()->className());
        delete dialog;
    }
}

// A 1366 × 768 screen scaled to 150 %, with the offscreen platform, before the application starts.
int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    const QString config = QDir(dir.path()).filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"screens":[{"name":"laptop","x":0,"y":0,"width":1366,"height":768,)"
                   R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})") < 0) {
        return 2;
    }
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", "1.5");
    QApplication app(argc, argv);
    Application::apply(app);
    QApplication::setQuitOnLastWindowClosed(false);
    TestScaledScreen test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scaled_screen.moc"
