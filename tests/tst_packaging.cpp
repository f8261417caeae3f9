// What is installed beside the programs, checked against the programs themselves: the manual
// pages list every command and option the programs' help lists (and are valid roff); the bash
// completion of airdeck-cli, run in bash, offers every command, each command's options, the port
// names and the fixed values; the icon is rendered at every size; the desktop entry, the metainfo
// and the console agree on the application's name; LICENSE, the metainfo, the package's copyright
// file and the About dialog's licences page state the same licence.

#include "l10n/app_localizations.h"
#include "views/shell/application.h"
#include "views/shell/licenses_page.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace airdeck;

namespace {

const QString kAppId = QStringLiteral("com.vokra.airdeck");

// The source tree and the files the build generated for installation.
QString sourcePath(const QString &relative)
{
    return QStringLiteral(AIRDECK_SOURCE_DIR "/") + relative;
}
QString generatedPath(const QString &relative)
{
    return QStringLiteral(AIRDECK_PACKAGING_DIR "/") + relative;
}

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("cannot read %s", qPrintable(path));
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("did not finish: ") + program;
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString cliBin()
{
    return qEnvironmentVariable("AIRDECK_CLI_BIN");
}

// The lines of a help text under a heading ("Commands:", "Options:"), up to the next blank line.
QStringList helpBlock(const QString &help, const QString &heading)
{
    const QStringList lines = help.split(QLatin1Char('\n'));
    QStringList block;
    const qsizetype start = lines.indexOf(heading);
    for (qsizetype i = start < 0 ? lines.size() : start + 1; i < lines.size() && !lines[i].trimmed().isEmpty(); ++i) {
        block << lines[i];
    }
    return block;
}

// The option names ("-h", "--help", "--port") of a help text's option block.
QStringList helpOptions(const QString &help, const QString &heading)
{
    static const QRegularExpression names(QStringLiteral("^  (-[^ ,]+(?:, -[^ ,]+)*)"));
    QStringList options;
    for (const QString &line : helpBlock(help, heading)) {
        const QRegularExpressionMatch m = names.match(line);
        if (m.hasMatch()) {
            options += m.captured(1).split(QStringLiteral(", "));
        }
    }
    return options;
}

QStringList longOptions(const QStringList &options)
{
    QStringList result;
    for (const QString &o : options) {
        if (o.startsWith(QLatin1String("--"))) {
            result << o;
        }
    }
    return result;
}

// The commands airdeck-cli lists in its help.
QStringList cliCommands()
{
    QStringList commands;
    for (const QString &line : helpBlock(run(cliBin(), {QStringLiteral("help")}).out, QStringLiteral("Commands:"))) {
        commands << line.trimmed().section(QLatin1Char(' '), 0, 0);
    }
    return commands;
}

// A manual page as plain text: "\-" as "-", font changes and special characters left out.
QString manText(const QString &roff)
{
    QString text = roff;
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    static const QRegularExpression escapes(QStringLiteral("\\\\f[BIRP]|\\\\\\([a-z]{2}"));
    text.remove(escapes);
    return text;
}

QString manPage(const QString &program)
{
    return manText(readText(generatedPath(QStringLiteral("man/%1.1").arg(program))));
}

// The subsections (".SS") of a manual page by their first word: a command and its text.
QMap<QString, QString> manSubsections(const QString &page)
{
    QMap<QString, QString> sections;
    QString current;
    for (const QString &line : page.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String(".SS "))) {
            QString title = line.mid(4).trimmed();
            title.remove(QLatin1Char('"'));
            current = title.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('|'), 0, 0);
            sections[current] = QString();
        } else if (line.startsWith(QLatin1String(".SH "))) {
            current.clear();
        } else if (!current.isEmpty()) {
            sections[current] += line + QLatin1Char('\n');
        }
    }
    return sections;
}

// The text of one section (".SH NAME") of a manual page.
QString manSection(const QString &page, const QString &name)
{
    const qsizetype start = page.indexOf(QStringLiteral(".SH ") + name + QLatin1Char('\n'));
    if (start < 0) {
        return {};
    }
    const qsizetype end = page.indexOf(QLatin1String("\n.SH "), start + 1);
    return page.mid(start, end < 0 ? -1 : end - start);
}

// What the completion offers for a command line whose last word is being typed: the words as
// bash splits them (the first is the command's name).
QStringList complete(const QStringList &words)
{
    const QString script =
        QStringLiteral("source \"$1\" || exit 3\n"
                       "program=$2; shift 2\n"
                       "COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                       "_airdeck_cli \"$program\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
                       "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
    const Run r = run(QStringLiteral("bash"),
                      QStringList{QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"), script,
                                  QStringLiteral("bash"),
                                  sourcePath(QStringLiteral("packaging/completion/airdeck-cli.bash")), cliBin()} +
                          words);
    if (r.exitCode != 0 || !r.err.isEmpty()) {
        qWarning("completion failed (%d): %s", r.exitCode, qPrintable(r.err));
        return {QStringLiteral("<failed>")};
    }
    QStringList offered = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    std::sort(offered.begin(), offered.end());
    return offered;
}

QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    list.removeDuplicates();
    return list;
}

// The value of the first element <tag>…</tag> of an XML text.
QString xmlElement(const QString &xml, const QString &tag)
{
    const QRegularExpression element(QStringLiteral("<%1(?: [^>]*)?>([^<]*)</%1>").arg(tag));
    return element.match(xml).captured(1).trimmed();
}

} // namespace

class TestPackaging : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void cliManualDescribesEveryCommand_data();
    void cliManualDescribesEveryCommand();
    void manualsListEveryOption_data();
    void manualsListEveryOption();
    void manualsAreValidRoff();
    void completionOffersEveryCommandAndOption_data();
    void completionOffersEveryCommandAndOption();
    void completionOffers_data();
    void completionOffers();
    void completionIsRegisteredForTheTool();

    void iconIsRenderedAtEverySize();
    void desktopEntryMetainfoAndConsoleAgree();
    void licenceIsStatedAlikeEverywhere();
};

void TestPackaging::initTestCase()
{
    QVERIFY2(QFile::exists(cliBin()), "AIRDECK_CLI_BIN names the built airdeck-cli");
    QVERIFY2(cliCommands().size() >= 10, qPrintable(cliCommands().join(QLatin1Char(' '))));
}

void TestPackaging::cliManualDescribesEveryCommand_data()
{
    QTest::addColumn<QString>("command");
    for (const QString &c : cliCommands()) {
        QTest::newRow(qPrintable(c)) << c;
    }
}

// Every command of the tool has its subsection in airdeck-cli(1), with every option its help
// lists; the manual describes no command the tool does not have.
void TestPackaging::cliManualDescribesEveryCommand()
{
    QFETCH(QString, command);
    const QMap<QString, QString> sections = manSubsections(manPage(QStringLiteral("airdeck-cli")));
    QVERIFY2(sections.contains(command), qPrintable(QStringLiteral("no subsection for '%1'").arg(command)));
    const QString help = run(cliBin(), {command, QStringLiteral("--help")}).out;
    const QString synopsis = help.section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(synopsis.startsWith(QLatin1String("Usage: airdeck-cli")), qPrintable(help));
    for (const QString &option : helpOptions(help, QStringLiteral("Options:"))) {
        QVERIFY2(sections.value(command).contains(option),
                 qPrintable(QStringLiteral("%1 %2 is not in its subsection").arg(command, option)));
    }
    QCOMPARE(sorted(sections.keys()), sorted(cliCommands()));
}

void TestPackaging::manualsListEveryOption_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("binaryVariable");
    QTest::addColumn<QString>("heading");       // where the help lists the options
    QTest::addColumn<QString>("manualSection"); // where the manual lists them

    QTest::newRow("airdeck") << "airdeck"
                             << "AIRDECK_BIN"
                             << "Options:"
                             << "OPTIONS";
    QTest::newRow("airdeck-sim") << "airdeck-sim"
                                 << "AIRDECK_SIM_BIN"
                                 << "Options:"
                                 << "OPTIONS";
    QTest::newRow("airdeck-cli") << "airdeck-cli"
                                 << "AIRDECK_CLI_BIN"
                                 << "Global options:"
                                 << "OPTIONS";
}

void TestPackaging::manualsListEveryOption()
{
    QFETCH(QString, program);
    QFETCH(QString, binaryVariable);
    QFETCH(QString, heading);
    QFETCH(QString, manualSection);

    const Run help = run(qEnvironmentVariable(qPrintable(binaryVariable)), {QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    const QStringList options = helpOptions(help.out, heading);
    QVERIFY2(options.size() >= 3, qPrintable(help.out));
    const QString page = manPage(program);
    const QString section = manSection(page, manualSection);
    QVERIFY2(!section.isEmpty(), qPrintable(page.left(200)));
    for (const QString &option : options) {
        QVERIFY2(QRegularExpression(QStringLiteral("\\B%1\\b(?!-)").arg(QRegularExpression::escape(option)))
                     .match(section)
                     .hasMatch(),
                 qPrintable(QStringLiteral("%1 %2 is not in the manual's %3").arg(program, option, manualSection)));
    }
    // The page names the version that was built.
    QVERIFY2(page.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("Airdeck " AIRDECK_VERSION)),
             qPrintable(page.section(QLatin1Char('\n'), 0, 0)));
}

// groff reads every page without a warning (as man shows them), and the installed file is the
// page compressed.
void TestPackaging::manualsAreValidRoff()
{
    for (const QString &program : QStringList{"airdeck", "airdeck-cli", "airdeck-sim"}) {
        const QString page = generatedPath(QStringLiteral("man/%1.1").arg(program));
        const Run groff = run(QStringLiteral("groff"), {QStringLiteral("-man"), QStringLiteral("-Tutf8"),
                                                        QStringLiteral("-ww"), QStringLiteral("-z"), page});
        QVERIFY2(groff.exitCode == 0 && groff.err.isEmpty(), qPrintable(program + QLatin1String(": ") + groff.err));
        const Run gunzip = run(QStringLiteral("gzip"), {QStringLiteral("-dc"), page + QStringLiteral(".gz")});
        QCOMPARE(gunzip.exitCode, 0);
        QCOMPARE(gunzip.out, readText(page));
    }
}

void TestPackaging::completionOffersEveryCommandAndOption_data()
{
    cliManualDescribesEveryCommand_data();
}

// After a command and "--", the completion offers exactly the command's options and the global
// ones that its help lists.
void TestPackaging::completionOffersEveryCommandAndOption()
{
    QFETCH(QString, command);
    const QString help = run(cliBin(), {command, QStringLiteral("--help")}).out;
    const QStringList expected = sorted(longOptions(helpOptions(help, QStringLiteral("Options:"))) +
                                        longOptions(helpOptions(help, QStringLiteral("Global options:"))));
    QCOMPARE(complete({QStringLiteral("airdeck-cli"), command, QStringLiteral("--")}), expected);
    // The command's name from its first letters.
    QVERIFY(complete({QStringLiteral("airdeck-cli"), command.left(2)}).contains(command));
}

void TestPackaging::completionOffers_data()
{
    QTest::addColumn<QStringList>("words"); // the last one is being typed
    QTest::addColumn<QStringList>("offered");

    const QStringList demoPorts = run(cliBin(), {QStringLiteral("--demo"), QStringLiteral("ports")})
                                      .out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList countries = run(cliBin(), {QStringLiteral("tv"), QStringLiteral("--list")})
                                      .out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    QTest::newRow("the commands") << QStringList{"airdeck-cli", ""} << sorted(cliCommands() << "help");
    QTest::newRow("a command from its first letters") << QStringList{"airdeck-cli", "sp"} << QStringList{"spectrum"};
    QTest::newRow("global options before the command")
        << QStringList{"airdeck-cli", "--v"} << QStringList{"--verbose", "--version"};
    QTest::newRow("the ports, with DEMO under --demo")
        << QStringList{"airdeck-cli", "--demo", "--port", ""} << sorted(demoPorts);
    QTest::newRow("a port after the command")
        << QStringList{"airdeck-cli", "--demo", "scan", "--port", "DE"} << QStringList{"DEMO"};
    QTest::newRow("a port after --port=")
        << QStringList{"airdeck-cli", "--demo", "--port", "=", "DE"} << QStringList{"DEMO"};
    QTest::newRow("the command after a port")
        << QStringList{"airdeck-cli", "--port", "DEMO", "sc"} << QStringList{"scan", "scanfile"};
    QTest::newRow("a value is no command")
        << QStringList{"airdeck-cli", "--port", "remote", "--"}
        << QStringList{"--demo", "--help", "--json", "--port", "--verbose", "--version"};
    QTest::newRow("points file formats") << QStringList{"airdeck-cli", "spectrum", "05", "--format", ""}
                                         << QStringList{"dbm", "dbuv"};
    QTest::newRow("sweep steps") << QStringList{"airdeck-cli", "spectrum", "05", "--step", ""}
                                 << QStringList{"100", "125", "25", "50"};
    QTest::newRow("upload orders") << QStringList{"airdeck-cli", "upload", "05", "--group", "3", "--order", ""}
                                   << QStringList{"channel", "level"};
    QTest::newRow("a number is not guessed")
        << QStringList{"airdeck-cli", "levels", "05", "--count", ""} << QStringList{};
    QTest::newRow("remote on or off") << QStringList{"airdeck-cli", "remote", ""} << QStringList{"off", "on"};
    QTest::newRow("help for a command") << QStringList{"airdeck-cli", "help", "r"}
                                        << QStringList{"racks", "remote", "rfmon"};
    QTest::newRow("a setting") << QStringList{"airdeck-cli", "set", "05", "mu"} << QStringList{"mute"};
    QTest::newRow("an antenna") << QStringList{"airdeck-cli", "set", "05", "antenna", ""}
                                << QStringList{"a", "b", "diversity"};
    QTest::newRow("the TV countries") << QStringList{"airdeck-cli", "tv", ""} << sorted(countries);
    QTest::newRow("rack file actions") << QStringList{"airdeck-cli", "racks", ""} << QStringList{"check", "show"};
    QTest::newRow("scan file formats") << QStringList{"airdeck-cli", "scanfile", "band.json", "--format", ""}
                                       << QStringList{"dbm", "dbuv", "json"};
    QTest::newRow("the TV countries of a plan") << QStringList{"airdeck-cli", "plan", "--tv", ""} << sorted(countries);
    QTest::newRow("the families of the guard table")
        << QStringList{"airdeck-cli", "guards", ""} << QStringList{"QAV-5", "QAV-7", "QAV-8", "other"};
    QTest::newRow("a family for the guard rules")
        << QStringList{"airdeck-cli", "intermod", "470", "480", "--family", "Q"}
        << QStringList{"QAV-5", "QAV-7", "QAV-8"};
    QTest::newRow("frequencies in use") << QStringList{"airdeck-cli", "analyze", "05", "--in-use", ""}
                                        << QStringList{"auto"};
}

void TestPackaging::completionOffers()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, offered);
    QVERIFY(!offered.contains(QString()));
    QCOMPARE(complete(words), offered);
}

// The completion is bound to the tool's name, and a rack file's name is completed from the file
// system.
void TestPackaging::completionIsRegisteredForTheTool()
{
    const QString completion = sourcePath(QStringLiteral("packaging/completion/airdeck-cli.bash"));
    const Run r = run(QStringLiteral("bash"),
                      {QStringLiteral("--norc"), QStringLiteral("-c"),
                       QStringLiteral("source \"$1\" && complete -p airdeck-cli"), QStringLiteral("bash"), completion});
    QCOMPARE(r.out.trimmed(), QStringLiteral("complete -F _airdeck_cli airdeck-cli"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("stage-left.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(complete({QStringLiteral("airdeck-cli"), QStringLiteral("racks"), QStringLiteral("show"),
                       dir.filePath(QStringLiteral("stage"))}),
             QStringList{file.fileName()});
}

// Every size of the hicolor theme is drawn: the picture fills its square (transparent corners,
// an opaque middle).
void TestPackaging::iconIsRenderedAtEverySize()
{
    QList<int> sizes;
    QDirIterator it(generatedPath(QStringLiteral("icons/hicolor")), {kAppId + QStringLiteral(".png")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const int size = path.section(QLatin1Char('/'), -3, -3).section(QLatin1Char('x'), 0, 0).toInt();
        QCOMPARE(path.section(QLatin1Char('/'), -3, -3), QStringLiteral("%1x%1").arg(size));
        const QImage image(path);
        QCOMPARE(image.size(), QSize(size, size));
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(size - 1, size - 1).alpha(), 0);
        QCOMPARE(image.pixelColor(size / 2, size / 2).alpha(), 255);
        sizes << size;
    }
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, (QList<int>{16, 22, 24, 32, 48, 64, 128, 256, 512}));
}

// The menu entry, the metainfo and the running console use one name, so the window system shows
// the console's window under its menu entry and icon.
void TestPackaging::desktopEntryMetainfoAndConsoleAgree()
{
    const QString entry = readText(generatedPath(kAppId + QStringLiteral(".desktop")));
    QVERIFY(entry.contains(QStringLiteral("\nIcon=") + kAppId + QLatin1Char('\n')));
    QVERIFY(entry.contains(QStringLiteral("\nExec=airdeck %f\n")));
    QVERIFY(entry.contains(QStringLiteral("\nExec=airdeck --demo\n")));
    const QString metainfo = readText(generatedPath(kAppId + QStringLiteral(".metainfo.xml")));
    QCOMPARE(xmlElement(metainfo, QStringLiteral("id")), kAppId);
    QCOMPARE(xmlElement(metainfo, QStringLiteral("launchable")), kAppId + QStringLiteral(".desktop"));
    QCOMPARE(xmlElement(metainfo, QStringLiteral("icon")), kAppId);
    QVERIFY(metainfo.contains(QStringLiteral("<release version=\"" AIRDECK_VERSION "\"")));
    QVERIFY(xmlElement(metainfo, QStringLiteral("image")).endsWith(QLatin1String(".png")));

    Application::apply(*qApp);
    QCOMPARE(QGuiApplication::desktopFileName(), kAppId);
}

// LICENSE holds the GPL version 3; the package's copyright file, the metainfo and the licences
// page of the About dialog state "version 3 or later" for the program, which QCustomPlot's GPL v3
// allows and the other components' licences (LGPL v3, MIT, OFL) allow as well.
void TestPackaging::licenceIsStatedAlikeEverywhere()
{
    const QString licence = readText(sourcePath(QStringLiteral("LICENSE")));
    QVERIFY(licence.trimmed().startsWith(QLatin1String("GNU GENERAL PUBLIC LICENSE")));
    QVERIFY(licence.contains(QStringLiteral("Version 3, 29 June 2007")));
    const QString spdx = QStringLiteral("GPL-3.0-or-later");

    QCOMPARE(xmlElement(readText(generatedPath(kAppId + QStringLiteral(".metainfo.xml"))),
                        QStringLiteral("project_license")),
             spdx);
    const QString copyright = readText(generatedPath(QStringLiteral("copyright")));
    QVERIFY(copyright.contains(QStringLiteral("\nLicense: ") + spdx + QLatin1Char('\n')));
    QVERIFY(copyright.contains(QStringLiteral("/usr/share/common-licenses/GPL-3")));

    const QList<OpenSourceComponent> components = LicensesPage::components();
    QVERIFY(!components.isEmpty());
    const OpenSourceComponent &program = components.first();
    QCOMPARE(program.name, AppLocalizations::of().appName());
    QCOMPARE(program.licence, spdx);
    QVERIFY(program.notice.contains(QStringLiteral("GNU General Public License")));
    QVERIFY(program.notice.contains(QStringLiteral("either version 3 of the License, or (at your option) any later "
                                                   "version")));
    // Every component's licence lets a GPL v3 program link it.
    const QStringList compatible = {spdx, QStringLiteral("LGPLv3"), QStringLiteral("GPLv3"), QStringLiteral("MIT"),
                                    QStringLiteral("OFL 1.1")};
    for (const OpenSourceComponent &c : components) {
        QVERIFY2(compatible.contains(c.licence), qPrintable(c.name + QLatin1String(": ") + c.licence));
    }
}

QTEST_MAIN(TestPackaging)
#include "tst_packaging.moc"
