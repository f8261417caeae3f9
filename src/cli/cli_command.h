#pragma once

// The commands of airdeck-cli and how they are registered.
//
// Adding a command: write src/cli/cmd_<name>.cpp with a coroutine that runs it and register it at
// file scope; the build picks the file up, nothing else needs editing:
//
//   namespace {
//   QCoro::Task<int> runTv(CliContext &ctx)
//   {
//       if (ctx.args.isEmpty()) {
//           co_return ctx.usageError(QStringLiteral("give a country"));
//       }
//       ...
//       if (ctx.json) {
//           ctx.printJson({{"country", ...}});
//       } else {
//           ctx.printLine(...);
//       }
//       co_return kCliOk;
//   }
//   const CliRegistration registerTv{{
//       .name = QStringLiteral("tv"),
//       .arguments = QStringLiteral("COUNTRY FREQUENCY..."),
//       .summary = QStringLiteral("The TV channel of frequencies"),
//       .options = {QCommandLineOption(QStringLiteral("list"), QStringLiteral("List the countries."))},
//       .run = runTv,
//   }};
//   } // namespace
//
// Rules every command keeps:
// - exit status kCliOk (0) on success, kCliFailure (1) when the device, port or file failed,
//   kCliUsage (2) on a usage error; every failure writes one line to stderr (usageError/failure);
// - with --json, exactly one JSON document on stdout (printJson), also when the device failed,
//   with an "error" member then; nothing on stdout on a usage error;
// - device work runs as coroutines on the application's event loop (co_await freely).
//
// Registration relies on static initialisation: the CLI's sources are compiled into the
// executable itself, so every registration object is linked. Do not move commands into a static
// library (the linker would drop files that nothing references).

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>

namespace airdeck {

inline constexpr int kCliOk = 0;
inline constexpr int kCliFailure = 1;
inline constexpr int kCliUsage = 2;

struct CliCommand;
class AppContext;
struct AppValues;
class SettingsStore;
class StateRegistry;
class VokraWirelessSystem;

// Everything a running command sees: the global options, its arguments and options, output, and
// the application objects of the run (the wireless system, the registry, the settings, …), which
// the program's application context owns.
class CliContext {
public:
    explicit CliContext(AppContext &app) : _app(&app) {}

    AppContext &app() const { return *_app; }
    VokraWirelessSystem &wireless() const;
    StateRegistry &registry() const;
    SettingsStore &settings() const;
    AppValues &values() const;

    // Global options.
    QString port;         // --port NAME; empty when not given
    bool demo = false;    // --demo: the port DEMO with the simulated installation is available
    bool json = false;    // --json: one JSON document on stdout
    bool verbose = false; // --verbose: log output on stderr

    const CliCommand *command = nullptr;
    QStringList args;                      // positional arguments after the command name
    const QCommandLineParser *parser = {}; // the command's own options: parser->value(...)

    bool isSet(const QString &option) const { return parser && parser->isSet(option); }
    QString value(const QString &option) const { return parser ? parser->value(option) : QString(); }

    // One line on stdout (text mode).
    void printLine(const QString &line) const;
    // Bytes on stdout as they are (a file's content, for "--out -").
    void printRaw(const QByteArray &data) const;
    // The command's one JSON document on stdout.
    void printJson(const nlohmann::ordered_json &document) const;
    // "airdeck-cli <command>: message" on stderr; returns kCliUsage.
    int usageError(const QString &message) const;
    // "airdeck-cli <command>: message" on stderr; returns kCliFailure.
    int failure(const QString &message) const;

private:
    AppContext *_app;
};

struct CliCommand {
    QString name;                      // the word that selects the command
    QString arguments;                 // synopsis of its positional arguments ("REQUEST")
    QString summary;                   // one line for the command list
    QString description;               // more text for its --help (optional)
    QStringList examples;              // command lines shown under "Examples:" in its --help
    QList<QCommandLineOption> options; // its own options
    std::function<QCoro::Task<int>(CliContext &)> run;
};

class CliRegistry {
public:
    // Adds a command; a second command of the same name is refused (false).
    static bool add(CliCommand command);
    static const CliCommand *find(const QString &name);
    // Every command, sorted by name.
    static QList<const CliCommand *> all();
};

// Registers a command during static initialisation (see the top of this file).
struct CliRegistration {
    explicit CliRegistration(CliCommand command);
};

// An option kept for old command lines and left out of the help (a flag without a value).
QCommandLineOption cliHiddenOption(const QString &name);

// JSON numbers: a frequency in MHz with 3 decimals, a level rounded to 0.01 (null when it cannot
// be computed). Units go in the key names ("frequencyMHz", "dBuV"), never into strings.
nlohmann::ordered_json cliMHz(double mhz);
nlohmann::ordered_json cliLevel(double value);

// Text helpers shared by commands.
// Protocol text for a terminal: printable ASCII as is, CR as "\r", a backslash doubled, other
// characters as "\xHH" (below U+0100), "\uHHHH" or "\UHHHHHHHH".
QString cliEscaped(const QString &text);
// A table for human output whose headers line up with their values: every column as wide as its
// widest cell (or its minimum width), two blanks between columns, text left-aligned and numbers
// right-aligned (headers too), no trailing blanks. A row may have fewer cells than columns.
class CliTable {
public:
    enum class Align { left, right };
    struct Column {
        QString header;
        Align align = Align::left;
        int minWidth = 0;
    };

    explicit CliTable(QList<Column> columns);
    void addRow(const QStringList &cells);
    // The header line and every row, with the widths of all cells added so far.
    QStringList lines() const;
    // One line with the current widths (for tables printed row by row, where the widths are fixed
    // by the minimum widths).
    QString headerLine() const;
    QString rowLine(const QStringList &cells) const;

private:
    QString format(const QStringList &cells) const;
    QList<Column> _columns;
    QList<int> _widths;
    QList<QStringList> _rows;
};

// A name from a rack file or a receiver for human output: control characters (C0, DEL, C1) as
// "\xHH", and format characters (the bidirectional overrides and isolates U+202A-202E and
// U+2066-2069 among them), line and paragraph separators, unpaired surrogates and unassigned code
// points as "\uHHHH" (or "\UHHHHHHHH"), so that no name can move the cursor, clear the screen,
// forge a line or reorder the text after it; everything else (accented letters too) as is. JSON
// output carries names exactly instead.
QString cliPrintable(const QString &text);

// A value echoed in a message (a number, a name, an argument): cliPrintable, and when it is
// longer than maxLength characters only its beginning, with "... (N characters)".
inline constexpr int kCliMaxEchoed = 40;
QString cliQuoted(const QString &text, int maxLength = kCliMaxEchoed);

// What usageError() and failure() print: cliPrintable over the whole message, and every run of
// more than kCliMaxWordInMessage characters without a blank cut as cliQuoted cuts it.
inline constexpr int kCliMaxWordInMessage = 200;
QString cliSafeMessage(const QString &message);

} // namespace airdeck
