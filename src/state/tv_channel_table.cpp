/*
 * Turns table-file text into channel ranges and answers frequency lookups. loadFile reads a
 * bounded number of bytes, decodes them as UTF-8 and calls parse. parse splits the text with
 * parseDelimitedText on tabs and CR LF and keeps only rows of three positive integers.
 * queryChannel then scans the kept ranges in file order. The splitter is a small state machine
 * over two flags, inside-quotes and field-start.
 */
#include "state/tv_channel_table.h"

#include "platform/log.h"

#include <QCoroTask>
#include <QFile>

#include <cmath>

namespace airdeck {

namespace {

const Logger &log()
{
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.tv"));
    return l;
}

// Table files are a few kilobytes; anything far larger is not a table.
constexpr qint64 kMaxTableSize = 1024 * 1024;

// A positive decimal integer field (blanks around it and a plus sign allowed), or nothing.
std::optional<int> positiveInteger(const QString &text)
{
    // Accepts " +12 " as 12. "-3", "1.5", "0" and "+" alone give nothing. The ASCII digit loop
    // runs before toInt, and a digit string too large for int fails toInt, so it gives nothing as
    // well.
    QStringView field = QStringView(text).trimmed();
    if (field.startsWith(QLatin1Char('+'))) {
        field = field.mid(1);
    }
    if (field.isEmpty()) {
        return std::nullopt;
    }
    for (const QChar c : field) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const int value = field.toInt(&ok, 10);
    if (!ok || value <= 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::vector<std::vector<QString>> parseDelimitedText(const QString &text, QChar separator, QChar quote,
                                                     const QString &eol)
{
    std::vector<std::vector<QString>> rows;
    if (text.isEmpty()) {
        return rows;
    }
    std::vector<QString> row;
    QString field;
    bool quoted = false;    // inside a quoted field
    bool fieldStart = true; // nothing of the current field read yet
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == quote) {
                // A doubled quote inside a quoted field yields one quote character: "a""b" reads
                // as a"b.
                if (i + 1 < n && text.at(i + 1) == quote) {
                    field.append(quote);
                    i += 2;
                    continue;
                }
                quoted = false;
                ++i;
                continue;
            }
            field.append(c);
            ++i;
            continue;
        }
        // A quote opens a quoted field only as the field's first character; a quote later in an
        // unquoted field is kept as text.
        if (c == quote && fieldStart) {
            quoted = true;
            fieldStart = false;
            ++i;
            continue;
        }
        if (c == separator) {
            row.push_back(field);
            field.clear();
            fieldStart = true;
            ++i;
            continue;
        }
        // The line-end test runs only outside quotes and after the separator test, so a CR LF
        // inside quotes stays in the field. An empty eol never ends a row.
        if (!eol.isEmpty() && QStringView(text).mid(i).startsWith(eol)) {
            row.push_back(field);
            rows.push_back(std::move(row));
            row.clear();
            field.clear();
            fieldStart = true;
            i += eol.size();
            continue;
        }
        field.append(c);
        fieldStart = false;
        ++i;
    }
    // The last row, unless the text ended with a line end.
    if (!fieldStart || !row.empty()) {
        // Example: "a\tb" ends mid-field and gives one row [a, b]; "a\t" ends at a field start
        // with a non-empty row and gives [a, ""]; "a\r\n" has already pushed its row, so nothing
        // more is added.
        row.push_back(field);
        rows.push_back(std::move(row));
    }
    return rows;
}

int TvChannelTable::queryChannel(double mhz) const
{
    if (!std::isfinite(mhz)) {
        return 0;
    }
    // With whole-MHz edges, 477.4 becomes 477 and falls in [470, 478), while 477.5 becomes 478 and
    // belongs to the next range. NaN and infinities were already rejected, since they could never
    // match an edge.
    const double rounded = std::round(mhz); // halves away from zero
    for (const ChannelRange &range : _ranges) {
        if (range.start <= rounded && rounded < range.end) {
            return range.channel;
        }
    }
    return 0;
}

TvChannelTable TvChannelTable::parse(const QString &text)
{
    std::vector<ChannelRange> ranges;
    const auto rows = parseDelimitedText(text, QLatin1Char('\t'), QLatin1Char('"'), QStringLiteral("\r\n"));
    for (const auto &row : rows) {
        // Rows with another field count, such as a blank line (one empty field) or an extra
        // column, are skipped silently.
        if (row.size() != 3) {
            continue;
        }
        const auto channel = positiveInteger(row[0]);
        const auto start = positiveInteger(row[1]);
        const auto end = positiveInteger(row[2]);
        if (!channel || !start || !end) {
            continue;
        }
        ranges.push_back(ChannelRange{*channel, *start, *end});
    }
    return TvChannelTable(std::move(ranges));
}

QCoro::Task<std::optional<TvChannelTable>> TvChannelTable::loadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log().w(QStringLiteral("Cannot read TV channel table %1: %2").arg(path, file.errorString()));
        co_return std::nullopt;
    }
    // Reading one byte past the limit tells a file of exactly kMaxTableSize bytes, which is
    // accepted, from a larger one, which is rejected as too large.
    const QByteArray data = file.read(kMaxTableSize + 1);
    if (file.error() != QFileDevice::NoError || data.size() > kMaxTableSize) {
        log().w(QStringLiteral("Cannot read TV channel table %1: %2")
                    .arg(path, data.size() > kMaxTableSize ? QStringLiteral("too large") : file.errorString()));
        co_return std::nullopt;
    }
    // A file that decodes to no valid rows still gives a table, just an empty one, for which
    // queryChannel always returns 0.
    co_return parse(QString::fromUtf8(data));
}

} // namespace airdeck
