#pragma once

#include <QCoroFwd>
#include <QString>

#include <optional>
#include <vector>

namespace airdeck {

// One TV channel of a country's plan: the channel number and its edges in whole MHz, the lower
// edge inclusive and the upper edge exclusive.
struct ChannelRange {
    int channel = 0;
    int start = 0;
    int end = 0;

    bool operator==(const ChannelRange &) const = default;
};

// A country's TV channel plan, read from a table file: tab-separated fields, rows ending in
// CR LF, fields optionally in double quotes, three positive integers a row (channel, lower edge,
// upper edge). Other rows (a header, decimals, zero or negative values, a wrong number of fields)
// are skipped.
class TvChannelTable {
public:
    TvChannelTable() = default;
    explicit TvChannelTable(std::vector<ChannelRange> ranges) : _ranges(std::move(ranges)) {}

    const std::vector<ChannelRange> &ranges() const { return _ranges; }

    // The channel containing the frequency rounded to whole MHz (halves away from zero); the
    // first matching row wins; 0 when no row contains it.
    int queryChannel(double mhz) const;

    // Builds a table from the text of a table file.
    static TvChannelTable parse(const QString &text);

    // Reads a table file: a resource (":/assets/...") or a file. Nothing when it cannot be read.
    static QCoro::Task<std::optional<TvChannelTable>> loadFile(const QString &path);

private:
    std::vector<ChannelRange> _ranges;
};

// Splits delimited text into rows of fields: fields separated by `separator`, rows ended by
// `eol`, a field may be enclosed in `quote` characters (a doubled quote inside stands for one,
// and separators and line ends inside are part of the field). An empty text has no rows.
std::vector<std::vector<QString>> parseDelimitedText(const QString &text, QChar separator, QChar quote,
                                                     const QString &eol);

} // namespace airdeck
