/*
 * Holds the command registry and the context a command runs with: output on stdout and stderr,
 * JSON number formats, escaping of text for a terminal, and an aligned text table. Commands
 * register during static initialisation into a function-local list, and the runner finds them by
 * name or lists them sorted. Every message passed to usageError or failure goes through
 * cliSafeMessage, which splits on blanks and sends each word through cliQuoted and cliPrintable.
 * CliTable collects rows, widens its columns as rows arrive, and formats with the widths it has at
 * that moment.
 */
#include "cli/cli_command.h"

#include "protocol/receiver_texts.h"
#include "state/app_context.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

namespace airdeck {

namespace {

// A deque keeps the addresses of registered commands stable.
std::deque<CliCommand> &commands()
{
    // A function-local static is built on first use, so registrations from other files' static
    // initialisers find it constructed whatever their order.
    static std::deque<CliCommand> list;
    return list;
}

void writeOut(FILE *stream, const QString &text)
{
    // Text is written as UTF-8 bytes and flushed at once, so lines on stdout and stderr keep their
    // order on one terminal.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void CliContext::printLine(const QString &line) const
{
    writeOut(stdout, line + QLatin1Char('\n'));
}

void CliContext::printRaw(const QByteArray &data) const
{
    // The bytes pass unchanged, with no UTF-8 conversion and no added newline.
    std::fwrite(data.constData(), 1, static_cast<size_t>(data.size()), stdout);
    std::fflush(stdout);
}

void CliContext::printJson(const nlohmann::ordered_json &document) const
{
    writeOut(stdout, QString::fromStdString(document.dump(2)) + QLatin1Char('\n'));
}

int CliContext::usageError(const QString &message) const
{
    // Without a selected command the name is empty, giving "airdeck-cli : …".
    const QString name = command ? command->name : QString();
    writeOut(stderr,
             QStringLiteral("airdeck-cli %1: %2 (see airdeck-cli %1 --help)\n").arg(name, cliSafeMessage(message)));
    return kCliUsage;
}

VokraWirelessSystem &CliContext::wireless() const
{
    return _app->wireless();
}

StateRegistry &CliContext::registry() const
{
    return _app->registry();
}

SettingsStore &CliContext::settings() const
{
    return _app->settings();
}

AppValues &CliContext::values() const
{
    return _app->values();
}

int CliContext::failure(const QString &message) const
{
    const QString name = command ? command->name : QString();
    writeOut(stderr, QStringLiteral("airdeck-cli %1: %2\n").arg(name, cliSafeMessage(message)));
    return kCliFailure;
}

bool CliRegistry::add(CliCommand command)
{
    // A linear lookup; a duplicate leaves the first registration in place.
    if (find(command.name)) {
        return false;
    }
    commands().push_back(std::move(command));
    return true;
}

const CliCommand *CliRegistry::find(const QString &name)
{
    for (const CliCommand &c : commands()) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

QList<const CliCommand *> CliRegistry::all()
{
    QList<const CliCommand *> list;
    for (const CliCommand &c : commands()) {
        list << &c;
    }
    // Pointers into the deque stay valid, and they are sorted by QString comparison of the names.
    std::sort(list.begin(), list.end(), [](const CliCommand *a, const CliCommand *b) { return a->name < b->name; });
    return list;
}

CliRegistration::CliRegistration(CliCommand command)
{
    const QString name = command.name;
    // The name is copied first because the command is moved into the registry; a duplicate is only
    // reported on stderr.
    if (!CliRegistry::add(std::move(command))) {
        std::fprintf(stderr, "airdeck-cli: command registered twice: %s\n", qPrintable(name));
    }
}

nlohmann::ordered_json cliMHz(double mhz)
{
    // NaN or infinity becomes JSON null; otherwise the value is toKHz's result divided by 1000.
    return std::isfinite(mhz) ? nlohmann::ordered_json(double(ReceiverTexts::toKHz(mhz)) / 1000.0)
                              : nlohmann::ordered_json();
}

nlohmann::ordered_json cliLevel(double value)
{
    // Rounded to hundredths: 57.456 gives 5745.6, which rounds to 5746, so 57.46.
    return std::isfinite(value) ? nlohmann::ordered_json(std::round(value * 100.0) / 100.0) : nlohmann::ordered_json();
}

QCommandLineOption cliHiddenOption(const QString &name)
{
    QCommandLineOption option(name, QStringLiteral("(the default)"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

namespace {

// Characters that a terminal does not show as themselves: C0 and C1 controls, DEL, and the format
// characters (the bidirectional overrides and isolates U+202A-202E and U+2066-2069 among them,
// which reorder what follows them on the line), line and paragraph separators, unpaired surrogates
// and non-characters.
bool misleads(char32_t u)
{
    // Below 0x20 this includes tab and newline; 0x7F to 0x9F are DEL and the C1 controls.
    if (u < 0x20 || (u >= 0x7F && u < 0xA0)) {
        return true;
    }
    switch (QChar::category(u)) {
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return QChar::isNonCharacter(u);
    }
}

QString escapeCodePoint(char32_t u)
{
    if (u < 0x100) {
        return QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
    }
    if (u < 0x10000) {
        return QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    }
    return QStringLiteral("\\U%1").arg(uint(u), 8, 16, QLatin1Char('0'));
}

// Calls out(code point, its text) for each code point; an unpaired surrogate comes alone.
template <typename Out> void forEachCodePoint(const QString &text, Out out)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out(QChar::surrogateToUcs4(c, text.at(i + 1)), QStringView(text).mid(i, 2));
            ++i;
        } else {
            out(char32_t(c.unicode()), QStringView(text).mid(i, 1));
        }
    }
}

} // namespace

QString cliEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    forEachCodePoint(text, [&out](char32_t u, QStringView original) {
        // Unlike cliPrintable, this escapes every code point outside printable ASCII, a line feed
        // as "\x0a"; only CR has a short form.
        if (u == '\r') {
            out += QStringLiteral("\\r");
        } else if (u == '\\') {
            out += QStringLiteral("\\\\");
        } else if (u >= 0x20 && u < 0x7F) {
            out += original;
        } else {
            out += escapeCodePoint(u);
        }
    });
    return out;
}

QString cliPrintable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    forEachCodePoint(text, [&out](char32_t u, QStringView original) {
        // Newline and tab are escaped here too, while accented letters pass unchanged.
        if (misleads(u)) {
            out += escapeCodePoint(u);
        } else {
            out += original;
        }
    });
    return out;
}

QString cliQuoted(const QString &text, int maxLength)
{
    if (text.size() <= maxLength) {
        return cliPrintable(text);
    }
    // At least one character is kept even when maxLength is 0 or less.
    qsizetype cut = std::max(1, maxLength);
    if (text.at(cut - 1).isHighSurrogate()) {
        --cut; // never half a character
    }
    // The count is text.size() in UTF-16 units: a 45-unit name with maxLength 40 shows its first
    // 40 and "... (45 characters)".
    return cliPrintable(text.left(cut)) + QStringLiteral("... (%1 characters)").arg(text.size());
}

QString cliSafeMessage(const QString &message)
{
    // Every run of text without blanks is cut on its own: the message's own words stay whole,
    // an echoed value or path of any length does not flood the terminal.
    QString out;
    qsizetype start = 0;
    // The loop runs up to i == size so that the last word is flushed. Only ' ' splits, and two
    // blanks in a row give an empty word, so both blanks are kept.
    for (qsizetype i = 0; i <= message.size(); ++i) {
        if (i == message.size() || message.at(i) == QLatin1Char(' ')) {
            out += cliQuoted(message.mid(start, i - start), kCliMaxWordInMessage);
            if (i < message.size()) {
                out += QLatin1Char(' ');
            }
            start = i + 1;
        }
    }
    return out;
}

CliTable::CliTable(QList<Column> columns) : _columns(std::move(columns))
{
    for (const Column &c : _columns) {
        // A column starts as wide as its header or its minimum width, whichever is larger.
        _widths << std::max(int(c.header.size()), c.minWidth);
    }
}

void CliTable::addRow(const QStringList &cells)
{
    // Cells beyond the columns are stored but widen nothing, and format never prints them.
    for (int i = 0; i < cells.size() && i < _widths.size(); ++i) {
        _widths[i] = std::max(_widths[i], int(cells[i].size()));
    }
    _rows << cells;
}

QString CliTable::format(const QStringList &cells) const
{
    QString line;
    for (int i = 0; i < _columns.size(); ++i) {
        const QString cell = cells.value(i);
        if (i > 0) {
            line += QStringLiteral("  ");
        }
        line += _columns[i].align == Align::right ? cell.rightJustified(_widths[i]) : cell.leftJustified(_widths[i]);
    }
    // This also drops the padding of a left-aligned last column and any blanks at the end of the
    // last cell's own text.
    while (line.endsWith(QLatin1Char(' '))) {
        line.chop(1);
    }
    return line;
}

QString CliTable::headerLine() const
{
    QStringList headers;
    for (const Column &c : _columns) {
        headers << c.header;
    }
    return format(headers);
}

QString CliTable::rowLine(const QStringList &cells) const
{
    // Uses the current widths without storing the row or widening a column, so a cell longer than
    // its column shifts the rest of that line.
    return format(cells);
}

QStringList CliTable::lines() const
{
    // Formatting happens here, with the widths of every row added so far, so the header and all
    // rows line up.
    QStringList out{headerLine()};
    for (const QStringList &row : _rows) {
        out << format(row);
    }
    return out;
}

} // namespace airdeck
