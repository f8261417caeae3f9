// airdeck-cli: the console's command-line companion.
//
//   airdeck-cli [--port NAME] [--demo] [--json] [--verbose] COMMAND [ARGUMENTS] [OPTIONS]
//
// Global options may also follow the command. Commands are registered in their own files
// (cli_command.h says how); this file parses, dispatches and runs the command's coroutine on the
// application's event loop.

#include "cli/cli_command.h"
#include "platform/async_task.h"
#include "platform/log.h"
#include "platform/poll_event_dispatcher.h"
#include "sim/demo_port.h"
#include "state/app_context.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace airdeck {

namespace {

struct GlobalOptions {
    QCommandLineOption port{QStringLiteral("port"), QStringLiteral("The serial port to use."), QStringLiteral("NAME")};
    QCommandLineOption demo{
        QStringLiteral("demo"),
        QStringLiteral("Offer the port DEMO with the simulated receivers of the demo installation.")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("Print one JSON document on stdout.")};
    QCommandLineOption verbose{QStringLiteral("verbose"), QStringLiteral("Print the log on stderr.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")};
    QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Print the version and exit.")};

    QList<QCommandLineOption> list() const { return {port, demo, json, verbose, help, version}; }
};

void writeTo(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

QString optionsHelp(const QList<QCommandLineOption> &options)
{
    QString text;
    for (const QCommandLineOption &o : options) {
        if (o.flags().testFlag(QCommandLineOption::HiddenFromHelp)) {
            continue;
        }
        QStringList names;
        for (const QString &n : o.names()) {
            names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
        }
        QString left = names.join(QStringLiteral(", "));
        if (!o.valueName().isEmpty()) {
            left += QLatin1Char(' ') + o.valueName();
        }
        text += QStringLiteral("  %1  %2\n").arg(left, -22).arg(o.description());
    }
    return text;
}

QString generalHelp(const GlobalOptions &global)
{
    QString text = QStringLiteral("Usage: airdeck-cli [global options] COMMAND [arguments] [options]\n\n"
                                  "Talks to the receivers on a serial port from the command line.\n\n"
                                  "Commands:\n");
    for (const CliCommand *c : CliRegistry::all()) {
        text += QStringLiteral("  %1  %2\n").arg(c->name, -10).arg(c->summary);
    }
    text += QStringLiteral("\nGlobal options:\n") + optionsHelp(global.list());
    text += QStringLiteral("\nExit status: 0 success, 1 the device or port failed, 2 usage error.\n"
                           "'airdeck-cli COMMAND --help' describes a command.\n\n"
                           "Try it on the simulated receivers:\n"
                           "  airdeck-cli --demo scan\n"
                           "  airdeck-cli --demo watch 01 05\n");
    return text;
}

// The number of single-character edits between two words.
int editDistance(const QString &a, const QString &b)
{
    QList<int> row(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The command a mistyped word most likely meant: the nearest name within two edits, or one that
// the word begins (or that begins the word); empty when none is close.
QString nearestCommand(const QString &word)
{
    QString best;
    int bestDistance = 3;
    for (const CliCommand *c : CliRegistry::all()) {
        int d = editDistance(word.toLower(), c->name);
        if (word.size() >= 3 && (c->name.startsWith(word.toLower()) || word.toLower().startsWith(c->name))) {
            d = std::min(d, 1);
        }
        if (d < bestDistance) {
            bestDistance = d;
            best = c->name;
        }
    }
    return best;
}

QString commandHelp(const CliCommand &command, const GlobalOptions &global)
{
    QString synopsis = QStringLiteral("airdeck-cli [global options] ") + command.name;
    if (!command.arguments.isEmpty()) {
        synopsis += QLatin1Char(' ') + command.arguments;
    }
    if (!command.options.isEmpty()) {
        synopsis += QStringLiteral(" [options]");
    }
    QString text = QStringLiteral("Usage: %1\n\n%2\n").arg(synopsis, command.summary);
    if (!command.description.isEmpty()) {
        text += QLatin1Char('\n') + command.description.trimmed() + QLatin1Char('\n');
    }
    if (!command.options.isEmpty()) {
        text += QStringLiteral("\nOptions:\n") + optionsHelp(command.options);
    }
    text += QStringLiteral("\nGlobal options:\n") + optionsHelp(global.list());
    if (!command.examples.isEmpty()) {
        text += QStringLiteral("\nExamples:\n");
        for (const QString &example : command.examples) {
            text += QStringLiteral("  ") + example + QLatin1Char('\n');
        }
    }
    return text;
}

int usage(const QString &message)
{
    writeTo(stderr, QStringLiteral("airdeck-cli: %1 (see airdeck-cli --help)\n").arg(cliSafeMessage(message)));
    return kCliUsage;
}

int commandUsage(const CliCommand &command, const QString &message)
{
    writeTo(
        stderr,
        QStringLiteral("airdeck-cli %1: %2 (see airdeck-cli %1 --help)\n").arg(command.name, cliSafeMessage(message)));
    return kCliUsage;
}

int printVersion()
{
    writeTo(stdout, QStringLiteral("airdeck-cli %1\n").arg(QCoreApplication::applicationVersion()));
    return kCliOk;
}

QCoro::Task<void> runCommand(const CliCommand *command, CliContext *context, int *exitCode)
{
    try {
        const int code = co_await command->run(*context);
        *exitCode = code;
    } catch (const std::exception &e) {
        *exitCode = context->failure(QStringLiteral("internal error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        *exitCode = context->failure(QStringLiteral("internal error"));
    }
    QCoreApplication::exit(*exitCode);
}

} // namespace

} // namespace airdeck

using namespace airdeck;

int main(int argc, char *argv[])
{
#ifdef Q_OS_UNIX
    // A poll(2) loop of our own instead of the GLib one (see PollEventDispatcher).
    QCoreApplication::setEventDispatcher(new PollEventDispatcher);
#endif
    QCoreApplication app(argc, argv);
    // The application-wide objects (wireless system, registry, racks, settings, …) of this run.
    AppContext appContext;
    QCoreApplication::setApplicationName(QStringLiteral("airdeck-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(AIRDECK_VERSION));
    // Quiet unless asked: the log would mix with the command's output.
    Log::setOutputEnabled(false);

    const GlobalOptions global;

    // Global options up to the command word; the rest belongs to the command.
    QCommandLineParser first;
    first.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    first.addOptions(global.list());
    if (!first.parse(QCoreApplication::arguments())) {
        return usage(first.errorText());
    }
    QStringList rest = first.positionalArguments();
    if (rest.isEmpty()) {
        if (first.isSet(global.help)) {
            writeTo(stdout, generalHelp(global));
            return kCliOk;
        }
        if (first.isSet(global.version)) {
            return printVersion();
        }
        // A newcomer who types the bare name gets the list of commands (a usage error all the
        // same, so that stdout stays empty for scripts).
        writeTo(stderr, QStringLiteral("airdeck-cli: no command given\n\n") + generalHelp(global));
        return kCliUsage;
    }

    QString name = rest.takeFirst();
    bool helpRequested = false;
    if (name == QLatin1String("help")) {
        // "airdeck-cli help [COMMAND]"
        if (rest.isEmpty()) {
            writeTo(stdout, generalHelp(global));
            return kCliOk;
        }
        name = rest.takeFirst();
        helpRequested = true;
    }
    const CliCommand *command = CliRegistry::find(name);
    if (!command) {
        const QString nearest = nearestCommand(name);
        return usage(nearest.isEmpty()
                         ? QStringLiteral("unknown command '%1'").arg(cliQuoted(name))
                         : QStringLiteral("unknown command '%1'; did you mean '%2'?").arg(cliQuoted(name), nearest));
    }

    // The command's own options, with the global ones allowed after the command word too.
    QCommandLineParser second;
    second.addOptions(global.list());
    second.addOptions(command->options);
    if (!second.parse(QStringList{QCoreApplication::arguments().first()} + rest)) {
        return commandUsage(*command, second.errorText());
    }
    if (helpRequested || first.isSet(global.help) || second.isSet(global.help)) {
        writeTo(stdout, commandHelp(*command, global));
        return kCliOk;
    }
    if (first.isSet(global.version) || second.isSet(global.version)) {
        return printVersion();
    }

    CliContext context(appContext);
    context.command = command;
    context.args = second.positionalArguments();
    context.parser = &second;
    context.port = second.isSet(global.port) ? second.value(global.port) : first.value(global.port);
    context.demo = first.isSet(global.demo) || second.isSet(global.demo);
    context.json = first.isSet(global.json) || second.isSet(global.json);
    context.verbose = first.isSet(global.verbose) || second.isSet(global.verbose);
    if ((first.isSet(global.port) || second.isSet(global.port)) && context.port.trimmed().isEmpty()) {
        // An empty name would otherwise mean "try every port".
        return commandUsage(*command, QStringLiteral("--port: give a port name ('airdeck-cli ports' lists them)"));
    }

    if (context.verbose) {
        // The log's events only: the console trace lines of the log itself (its folder, the
        // loggers handed out) are of no use on the command line.
        Log::setSink([](const LogEvent &event) { writeTo(stderr, LogPrinter::format(event) + QLatin1Char('\n')); });
    }
    if (context.demo) {
        installDemoPort();
    }

    int exitCode = kCliFailure;
    // Started once the event loop runs, so that the command's QCoreApplication::exit() is seen.
    QTimer::singleShot(0, &app, [command, &context, &exitCode] {
        launchDetached(runCommand(command, &context, &exitCode), "airdeck-cli command");
    });
    app.exec();
    return exitCode;
}
