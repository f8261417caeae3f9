/*
 * Wraps the nlohmann ordered_json parser and serializer for the program's files. parseJsonText
 * installs a parser callback that throws JsonTextError once nesting reaches the limit. It turns
 * any library exception into JsonTextError with the bracketed tag removed. dumpCompactJson writes
 * without white space, and jsonTypeName maps value types to phrases for messages.
 */
#include "utils/json_text.h"

#include <nlohmann/json.hpp>

#include <string>

namespace {

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
QString withoutExceptionTag(const char *what)
{
    QString message = QString::fromUtf8(what);
    // Only a leading "[" followed later by "] " is stripped; any other message is kept whole.
    if (message.startsWith(QLatin1Char('['))) {
        const qsizetype end = message.indexOf(QLatin1String("] "));
        if (end > 0) {
            // end + 2 skips both the bracket and the blank.
            message = message.mid(end + 2);
        }
    }
    return message;
}

} // namespace

nlohmann::ordered_json parseJsonText(const QByteArray &text, int maxNesting)
{
    using Json = nlohmann::ordered_json;
    // The callback sees the depth before an array or object opens: 0 for the outermost one.
    const Json::parser_callback_t limitNesting = [maxNesting](int depth, Json::parse_event_t event, Json &) {
        // For example, with maxNesting 2, "[[1]]" opens at depths 0 and 1 and passes, while
        // "[[[1]]]" throws at depth 2. With 0, any array or object throws, but a bare scalar still
        // parses.
        if ((event == Json::parse_event_t::array_start || event == Json::parse_event_t::object_start) &&
            depth >= maxNesting) {
            throw JsonTextError("arrays and objects nested deeper than " + std::to_string(maxNesting) + " levels");
        }
        // Returning true keeps every parsed value; the callback only limits depth.
        return true;
    };
    try {
        Json value = Json::parse(text.cbegin(), text.cend(), limitNesting);
        return value;
    } catch (const JsonTextError &) {
        // The nesting error leaves with its own message, not run through the tag stripping.
        throw;
    } catch (const Json::exception &e) {
        throw JsonTextError(withoutExceptionTag(e.what()).toStdString());
    }
}

QByteArray dumpCompactJson(const nlohmann::ordered_json &value)
{
    // Indent -1 gives no white space, and false keeps non-ASCII characters as UTF-8. replace
    // substitutes U+FFFD for invalid UTF-8 instead of throwing.
    const std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString jsonTypeName(const nlohmann::ordered_json &value)
{
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
        return QStringLiteral("null");
    case nlohmann::ordered_json::value_t::object:
        return QStringLiteral("an object");
    case nlohmann::ordered_json::value_t::array:
        return QStringLiteral("an array");
    case nlohmann::ordered_json::value_t::string:
        return QStringLiteral("a string");
    case nlohmann::ordered_json::value_t::boolean:
        return QStringLiteral("a boolean");
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
        return QStringLiteral("an integer");
    case nlohmann::ordered_json::value_t::number_float:
        return QStringLiteral("a decimal number");
    // These two types fall through to the generic text after the switch.
    case nlohmann::ordered_json::value_t::binary:
    case nlohmann::ordered_json::value_t::discarded:
        break;
    }
    return QStringLiteral("an unknown value");
}
