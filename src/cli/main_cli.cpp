// airdeck-cli: the console's command-line companion.
//
//   airdeck-cli [--port NAME] [--demo] [--json] [--verbose] COMMAND [ARGUMENTS] [OPTIONS]
//
// Global options may also follow the command. Commands are registered in their own files
// (cli_command.h says how); this file parses, dispatches and runs the command's coroutine on the
// application's event loop.

#include "cli/cli_command.h"
#include "sim/demo_port.h"
#include "utils/async_task.h"
#include "utils/xo_log.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace {

struct GlobalOptions {
    QCommandLineOption port{QStringLiteral("port"), QStringLiteral("The serial port to use."), QStringLiteral("NAME")};
    QCommandLineOption demo{
        QStringLiteral("demo"),
        QStringLiteral("Offer the port DEMO with the simulated receivers of the demo installation.")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("Print one JSON document on stdout.")};
    QCommandLineOption verbose{QStringLiteral("verbose"), QStringLiteral("Print the log on stderr.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")};

    QList<QCommandLineOption> list() const { return {port, demo, json, verbose, help}; }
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
                           "'airdeck-cli COMMAND --help' describes a command.\n");
    return text;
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
    return text;
}

int usage(const QString &message)
{
    writeTo(stderr, QStringLiteral("airdeck-cli: %1 (see airdeck-cli --help)\n").arg(message));
    return kCliUsage;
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

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("airdeck-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(AIRDECK_VERSION));
    // Quiet unless asked: the log would mix with the command's output.
    XoLog::setOutputEnabled(false);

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
        return usage(QStringLiteral("no command given"));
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
        return usage(QStringLiteral("unknown command '%1'").arg(name));
    }

    // The command's own options, with the global ones allowed after the command word too.
    QCommandLineParser second;
    second.addOptions(global.list());
    second.addOptions(command->options);
    if (!second.parse(QStringList{QCoreApplication::arguments().first()} + rest)) {
        return usage(QStringLiteral("%1: %2").arg(command->name, second.errorText()));
    }
    if (helpRequested || first.isSet(global.help) || second.isSet(global.help)) {
        writeTo(stdout, commandHelp(*command, global));
        return kCliOk;
    }

    CliContext context;
    context.command = command;
    context.args = second.positionalArguments();
    context.parser = &second;
    context.port = second.isSet(global.port) ? second.value(global.port) : first.value(global.port);
    context.demo = first.isSet(global.demo) || second.isSet(global.demo);
    context.json = first.isSet(global.json) || second.isSet(global.json);
    context.verbose = first.isSet(global.verbose) || second.isSet(global.verbose);

    if (context.verbose) {
        XoLog::setOutputEnabled(true);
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
