#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <stdexcept>

namespace airdeck {

// JSON text of the program's files: parsing with a nesting limit and clear messages, and the
// compact form that the files are written in (no blanks, UTF-8 written as is).

class JsonTextError : public std::runtime_error {
public:
    explicit JsonTextError(const std::string &what, bool beyondLimit = false)
        : std::runtime_error(what), _beyondLimit(beyondLimit)
    {}
    // The text may be JSON, but it nests deeper than the reader takes.
    bool beyondLimit() const { return _beyondLimit; }

private:
    bool _beyondLimit;
};

// Parses UTF-8 JSON text in time linear in its length. The whole text is the document: anything
// but white space after it (a NUL byte included) makes it malformed. Throws JsonTextError for
// text that is not JSON (invalid UTF-8 in strings included) or that nests arrays and objects
// deeper than maxNesting.
nlohmann::ordered_json parseJsonText(const QByteArray &text, int maxNesting);

// Parses UTF-8 JSON text like parseJsonText when its top level is an array, but hands each element
// of that array to `element` as soon as the element is complete and keeps none of them, so that a
// large file never sits in memory whole and the caller can refuse it at its first bad element
// (an exception thrown by `element` ends the parse and reaches the caller). Returns nothing then.
// A top level that is not an array is returned whole.
std::optional<nlohmann::ordered_json>
parseJsonArrayText(const QByteArray &text, int maxNesting,
                   const std::function<void(nlohmann::ordered_json &&element)> &element);

// The compact form: no white space; non-ASCII characters written as UTF-8.
QByteArray dumpCompactJson(const nlohmann::ordered_json &value);

// The name of a JSON value's type for messages ("a string", "an object", ...).
QString jsonTypeName(const nlohmann::ordered_json &value);

} // namespace airdeck
