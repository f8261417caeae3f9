// airdeck-sim: the simulated receiver bus on a pseudo-terminal, for end-to-end tests and
// benchmarks through the real serial transport.
//
//   airdeck-sim --pty [--demo | --scenario FILE] [--echo-addresses 1,2] [--wire-time BAUD[:US] | off]
//               [faults...]
//
// prints the terminal's path (such as /dev/pts/3) as one line on stdout and serves the bus on it
// until SIGINT or SIGTERM. SIGUSR1 closes the terminal at once (unplug; a test aid).

#include "sim/demo_port.h"
#include "sim/pty_server.h"
#include "sim/sim_bus.h"
#include "sim/sim_scenario.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#if defined(Q_OS_UNIX)
#include <sys/socket.h>
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/prctl.h>
#endif

namespace airdeck {

namespace {

// Exit codes: 2 for a bad command line, reported by usageError with a pointer to --help. 1 for a
// failure at run time, such as a scenario that does not load or a pseudo-terminal that cannot be
// opened.
constexpr int kUsageError = 2;
constexpr int kFailure = 1;

int usageError(const QString &message)
{
    std::fprintf(stderr, "airdeck-sim: %s\n(see airdeck-sim --help)\n", qPrintable(message));
    return kUsageError;
}

// The whole-number check shared by the numeric options. Text that is not a number, or lies outside
// min..max inclusive, gives nothing, so "0" passes for --delay but not for --chunks.
std::optional<int> parseInt(const QString &text, int min, int max)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// Loads a scenario file (receivers, RF environment, faults) onto the bus. The returned environment
// is shared by the scenario's channels and kept for the life of the program.
std::shared_ptr<SimRfEnvironment> loadScenario(SimBus *bus, const QString &path, QString *errorMessage)
{
    // On failure the message is left in errorMessage, and the null result makes main stop with
    // exit code 1.
    const std::optional<SimScenario> scenario = SimScenario::load(path, errorMessage);
    if (!scenario) {
        return nullptr;
    }
    return scenario->install(bus);
}

// Test aid: a responder that answers every request addressed to it with the same data text.
void addEchoResponders(SimBus *bus, const QList<int> &addresses, const QByteArray &data)
{
    // Each address gets its own responder holding a copy of the data. setResponder replaces
    // whatever a scenario or the demo placed at that address, so the echo answers there instead.
    for (int address : addresses) {
        bus->setResponder(address, std::make_shared<SimFunctionResponder>(
                                       [data](const QByteArray &) -> std::optional<QByteArray> { return data; }));
    }
}

// SIGINT and SIGTERM end the event loop, SIGUSR1 unplugs (a test aid), through a socket pair: a
// signal handler may only write.
#if defined(Q_OS_UNIX)
int gSignalFds[2] = {-1, -1};

// Runs in signal context, so it only writes one byte to the pair: 'u' for SIGUSR1, 'q' for SIGINT
// and SIGTERM. The event loop reads that byte back, and a failed write is ignored.
void onSignal(int signal)
{
    const char byte = signal == SIGUSR1 ? 'u' : 'q';
    [[maybe_unused]] const ssize_t n = ::write(gSignalFds[1], &byte, 1);
}

// Returns false only when the socket pair cannot be made. The notifier is connected before the
// handlers are installed, so a byte written by an early signal is already watched for.
bool installSignalHandlers(QCoreApplication *app, std::function<void()> unplug)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalFds) != 0) {
        return false;
    }
    auto *notifier = new QSocketNotifier(gSignalFds[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier, unplug = std::move(unplug)] {
        // Stays 'q' when the read gets nothing, so a byte that cannot be read ends the program
        // rather than counting as an unplug.
        char byte = 'q';
        [[maybe_unused]] const ssize_t n = ::read(gSignalFds[0], &byte, 1);
        if (byte == 'u') {
            unplug();
            return;
        }
        // The notifier is disabled first so that bytes from further signals no longer fire it
        // while the loop winds down.
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume rather than fail with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGUSR1, &action, nullptr);
    // A console that goes away while we write must not kill the simulator.
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}
#else
// Nothing is installed here; reporting success lets main go on to serve.
bool installSignalHandlers(QCoreApplication *, std::function<void()>)
{
    return true;
}
#endif

} // namespace

} // namespace airdeck

using namespace airdeck;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("airdeck-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(AIRDECK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated receiver bus on a pseudo-terminal. Prints the terminal's path on one line and\n"
                       "serves the bus on it until SIGINT or SIGTERM. SIGUSR1 closes the terminal (unplug)."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption ptyOption(QStringLiteral("pty"),
                                       QStringLiteral("Serve the bus on a new pseudo-terminal."));
    const QCommandLineOption demoOption(
        QStringLiteral("demo"), QStringLiteral("Serve the demo installation (the receivers of the port DEMO)."));
    const QCommandLineOption scenarioOption(QStringLiteral("scenario"),
                                            QStringLiteral("Serve the receivers described in a scenario file."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption echoOption(
        QStringLiteral("echo-addresses"),
        QStringLiteral("Test aid: answer every request to these addresses (1..64, comma-separated) with the "
                       "text of --echo-data."),
        QStringLiteral("LIST"));
    const QCommandLineOption echoDataOption(QStringLiteral("echo-data"),
                                            QStringLiteral("The data text of the echo answers (default: OK)."),
                                            QStringLiteral("TEXT"), QStringLiteral("OK"));
    const QCommandLineOption delayOption(QStringLiteral("delay"),
                                         QStringLiteral("Wait MS milliseconds before a reply."), QStringLiteral("MS"));
    const QCommandLineOption chunksOption(QStringLiteral("chunks"),
                                          QStringLiteral("Send every reply in N pieces (5 ms apart by default)."),
                                          QStringLiteral("N"));
    const QCommandLineOption chunkGapOption(QStringLiteral("chunk-gap"),
                                            QStringLiteral("Milliseconds between the pieces of a reply."),
                                            QStringLiteral("MS"));
    const QCommandLineOption noiseOption(QStringLiteral("noise"), QStringLiteral("Send TEXT before every reply."),
                                         QStringLiteral("TEXT"));
    const QCommandLineOption unplugOption(QStringLiteral("unplug-after"),
                                          QStringLiteral("Close the terminal after MS milliseconds: the console side "
                                                         "sees a hang-up, as when the adapter is pulled."),
                                          QStringLiteral("MS"));
    const QCommandLineOption wireOption(
        QStringLiteral("wire-time"),
        QStringLiteral("The line's own time: every byte takes 10/BAUD s and a receiver answers US microseconds after "
                       "the request (default 115200:1000, or AIRDECK_SIM_WIRE_TIME); \"off\" answers at once."),
        QStringLiteral("BAUD[:US]|off"));
    parser.addOptions({ptyOption, demoOption, scenarioOption, echoOption, echoDataOption, delayOption, chunksOption,
                       chunkGapOption, noiseOption, unplugOption, wireOption});

    // Unknown options and options missing their value are usage errors. Help and version are
    // answered before the other checks, so they work without --pty.
    if (!parser.parse(QCoreApplication::arguments())) {
        return usageError(parser.errorText());
    }
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("airdeck-sim %s\n", AIRDECK_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(QStringLiteral("unexpected argument: ") + parser.positionalArguments().first());
    }
    if (!parser.isSet(ptyOption)) {
        return usageError(QStringLiteral("nothing to serve on: give --pty"));
    }
    // Both would fill the bus with receivers. All these checks run before anything is built.
    if (parser.isSet(demoOption) && parser.isSet(scenarioOption)) {
        return usageError(QStringLiteral("--demo and --scenario exclude each other"));
    }

    // The bus: the demo installation, a scenario, or an empty bus (test responders only).
    std::unique_ptr<SimBus> ownBus;
    std::shared_ptr<SimRfEnvironment> environment;
    SimBus *bus = nullptr;
    // installDemoPort builds the bus itself and keeps it for the process, so ownBus stays empty.
    // The bus is also registered as the port DEMO inside this process.
    if (parser.isSet(demoOption)) {
        bus = installDemoPort();
    } else {
        // Without --demo the bus belongs to main. ownBus is declared before server, so it is
        // destroyed after it, and the bus outlives the server as PtyServer needs.
        ownBus = std::make_unique<SimBus>();
        bus = ownBus.get();
        if (parser.isSet(scenarioOption)) {
            QString error;
            environment = loadScenario(bus, parser.value(scenarioOption), &error);
            // A scenario that does not load stops the program with its message and exit code 1. On
            // success the returned environment is held until main returns.
            if (!environment) {
                std::fprintf(stderr, "airdeck-sim: %s\n", qPrintable(error));
                return kFailure;
            }
        }
    }

    if (parser.isSet(echoOption)) {
        QList<int> addresses;
        // Empty parts are skipped, so "1,,2" and a trailing comma are accepted, and each part is
        // trimmed, so "1, 2" works. The first part outside 1..64 stops the program before any
        // responder is added.
        for (const QString &part : parser.value(echoOption).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const std::optional<int> address = parseInt(part.trimmed(), 1, 64);
            if (!address) {
                return usageError(QStringLiteral("--echo-addresses: not an address 1..64: ") + part);
            }
            addresses << *address;
        }
        // The data text is sent as Latin-1 bytes; without --echo-data it is "OK".
        addEchoResponders(bus, addresses, parser.value(echoDataOption).toLatin1());
    }

    // The fault options write straight into the bus's SimFaults. An option that is not given
    // leaves its field as it is.
    SimFaults &faults = bus->faults();
    if (parser.isSet(delayOption)) {
        const std::optional<int> ms = parseInt(parser.value(delayOption), 0, 600000);
        if (!ms) {
            return usageError(QStringLiteral("--delay: not a number of milliseconds: ") + parser.value(delayOption));
        }
        faults.replyDelayMs = *ms;
    }
    if (parser.isSet(chunksOption)) {
        const std::optional<int> n = parseInt(parser.value(chunksOption), 1, 1000);
        if (!n) {
            return usageError(QStringLiteral("--chunks: not a count 1..1000: ") + parser.value(chunksOption));
        }
        // Several chunks default to 5 ms apart, a single chunk to no gap. --chunk-gap is read
        // afterwards, so it overrides this default wherever it stands on the command line:
        // "--chunks 4" alone gives 5 ms, and adding "--chunk-gap 0" gives 0.
        faults.chunkCount = *n;
        faults.chunkGapMs = *n > 1 ? 5 : 0;
    }
    if (parser.isSet(chunkGapOption)) {
        const std::optional<int> ms = parseInt(parser.value(chunkGapOption), 0, 60000);
        if (!ms) {
            return usageError(QStringLiteral("--chunk-gap: not a number of milliseconds: ") +
                              parser.value(chunkGapOption));
        }
        faults.chunkGapMs = *ms;
    }
    if (parser.isSet(noiseOption)) {
        // Taken as raw Latin-1 bytes and put in front of every reply.
        faults.noiseBefore = parser.value(noiseOption).toLatin1();
    }
    // Precedence: --wire-time, then AIRDECK_SIM_WIRE_TIME, then 115200:1000. "off" makes replies
    // come without wire time.
    SimWireTime wire = defaultSimWireTime();
    if (parser.isSet(wireOption)) {
        const std::optional<SimWireTime> parsed = parseSimWireTime(parser.value(wireOption));
        if (!parsed) {
            return usageError(QStringLiteral("--wire-time: give BAUD, BAUD:TURNAROUND_US or off, not ") +
                              parser.value(wireOption));
        }
        wire = *parsed;
    }
    bus->setWireTime(wire);
    // Bytes go out within microseconds of their time: the simulator does nothing else meanwhile.
    bus->setPreciseDelivery(true);
#if defined(Q_OS_LINUX)
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); // sleeps end when asked, not up to 50 us later
#endif

    std::optional<int> unplugAfter;
    if (parser.isSet(unplugOption)) {
        // The upper bound is 24 * 3600 * 1000 = 86,400,000 ms, one day. 0 unplugs on the first
        // turn of the event loop.
        unplugAfter = parseInt(parser.value(unplugOption), 0, 24 * 3600 * 1000);
        if (!unplugAfter) {
            return usageError(QStringLiteral("--unplug-after: not a number of milliseconds: ") +
                              parser.value(unplugOption));
        }
    }

    // The server is made before the signal handlers because the unplug callback captures it by
    // reference. A SIGUSR1 that comes before open finds no master and does nothing.
    PtyServer server(bus);
    if (!installSignalHandlers(&app, [&server] { server.unplug(); })) {
        std::fprintf(stderr, "airdeck-sim: cannot watch for signals\n");
        return kFailure;
    }

    QString error;
    if (!server.open(&error)) {
        std::fprintf(stderr, "airdeck-sim: cannot open a pseudo-terminal: %s\n", qPrintable(error));
        return kFailure;
    }
    // This only reports the unplug. The event loop keeps running afterwards, so the program still
    // ends on SIGINT or SIGTERM.
    QObject::connect(&server, &PtyServer::unplugged, &app,
                     [] { std::fprintf(stderr, "airdeck-sim: terminal closed (unplugged)\n"); });
    if (unplugAfter) {
        // The server is the timer's context object, so the callback is dropped if the server is
        // destroyed first.
        QTimer::singleShot(*unplugAfter, &server, [&server] { server.unplug(); });
    }

    // Flushed at once because stdout to a pipe is buffered. A program reading the pipe gets the
    // path without waiting for more output.
    std::printf("%s\n", qPrintable(server.slavePath()));
    std::fflush(stdout);

    // Once the loop ends, unplug closes the terminal and unplugs the bus before either is
    // destroyed. It does nothing if SIGUSR1 or --unplug-after already closed it.
    const int code = app.exec();
    server.unplug();
    return code;
}
