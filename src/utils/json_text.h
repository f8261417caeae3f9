#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>

// JSON text of the program's files: parsing with a nesting limit and clear messages, and the
// compact form that the files are written in (no blanks, UTF-8 written as is).

class JsonTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses UTF-8 JSON text. Throws JsonTextError for text that is not JSON (invalid UTF-8 in
// strings included) or that nests arrays and objects deeper than maxNesting.
nlohmann::ordered_json parseJsonText(const QByteArray &text, int maxNesting);

// The compact form: no white space; non-ASCII characters written as UTF-8.
QByteArray dumpCompactJson(const nlohmann::ordered_json &value);

// The name of a JSON value's type for messages ("a string", "an object", ...).
QString jsonTypeName(const nlohmann::ordered_json &value);
