#include "platform/json_text.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace airdeck {

namespace {

using Json = nlohmann::ordered_json;

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
QString withoutExceptionTag(const char *what)
{
    QString message = QString::fromUtf8(what);
    if (message.startsWith(QLatin1Char('['))) {
        const qsizetype end = message.indexOf(QLatin1String("] "));
        if (end > 0) {
            message = message.mid(end + 2);
        }
    }
    return message;
}

// Builds the document from the parser's events in time linear in the text. The library's own
// builders are not: its callback builder scans the whole enclosing array after every object, and
// every member of an order-keeping object is looked up by a linear search before it is added.
// Here a member is appended directly; duplicate keys are found through a hash index that an
// object gets once it has more than a few members. As with the library, the last of duplicate
// keys wins and keeps the first one's place.
class DocumentBuilder final : public nlohmann::json_sax<Json> {
public:
    using ElementSink = std::function<void(Json &&)>;

    DocumentBuilder(Json &root, int maxNesting, const ElementSink *topLevelElement = nullptr)
        : _root(root), _maxNesting(maxNesting), _topLevelElement(topLevelElement)
    {}

    // Whether the top-level array's elements went to the sink (the root then stays empty).
    bool streamed() const { return _streaming; }

    std::string error;
    bool beyondLimit = false;

    bool null() override { return value(Json(nullptr)); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t v, const string_t &) override { return value(Json(v)); }
    bool string(string_t &v) override { return value(Json(std::move(v))); }
    bool binary(binary_t &) override
    {
        error = "binary values are not JSON text";
        return false;
    }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t &name) override
    {
        Open &top = _open.back();
        auto &members = static_cast<Json::object_t::Container &>(*top.value->get_ptr<Json::object_t *>());
        std::size_t at = members.size();
        if (top.index) {
            const auto [it, added] = top.index->try_emplace(name, members.size());
            at = it->second;
        } else {
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i].first == name) {
                    at = i;
                    break;
                }
            }
        }
        if (at == members.size()) {
            members.emplace_back(std::move(name), nullptr);
            if (!top.index && members.size() > kIndexFrom) {
                top.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
                top.index->reserve(members.size() * 2);
                for (std::size_t i = 0; i < members.size(); ++i) {
                    top.index->emplace(members[i].first, i);
                }
            }
        } else {
            members[at].second = nullptr;
        }
        _slot = &members[at].second;
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) override
    {
        error = withoutExceptionTag(e.what()).toStdString();
        return false;
    }

private:
    static constexpr std::size_t kIndexFrom = 8;

    struct Open {
        Json *value = nullptr;
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    };

    // Places a value where the document expects it next and returns where it now lives. The
    // enclosing array or object does not grow while a value inside it is open, so the pointer
    // stays valid until that value is closed.
    Json *place(Json &&v)
    {
        if (_open.empty()) {
            _root = std::move(v);
            return &_root;
        }
        Json *parent = _open.back().value;
        if (parent->is_array()) {
            auto &items = *parent->get_ptr<Json::array_t *>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *_slot = std::move(v);
        return _slot;
    }

    bool value(Json &&v)
    {
        place(std::move(v));
        handOver();
        return true;
    }

    bool open(Json &&container)
    {
        if (static_cast<int>(_open.size()) >= _maxNesting) {
            error = "arrays and objects nested deeper than " + std::to_string(_maxNesting) + " levels";
            beyondLimit = true;
            return false;
        }
        if (_open.empty() && _topLevelElement && container.is_array()) {
            _streaming = true;
        }
        _open.push_back(Open{place(std::move(container)), nullptr});
        return true;
    }

    bool close()
    {
        _open.pop_back();
        handOver();
        return true;
    }

    // A complete element of the streamed top-level array goes to the sink and out of the document.
    void handOver()
    {
        if (!_streaming || _open.size() != 1) {
            return;
        }
        auto &items = *_root.get_ptr<Json::array_t *>();
        Json element = std::move(items.back());
        items.pop_back();
        (*_topLevelElement)(std::move(element));
    }

    Json &_root;
    const int _maxNesting;
    const ElementSink *_topLevelElement;
    bool _streaming = false;
    std::vector<Open> _open;
    Json *_slot = nullptr;
};

} // namespace

namespace {

void parseWith(const QByteArray &text, DocumentBuilder &builder)
{
    // The parser takes a NUL byte for the end of the text, so that "[]", a NUL and anything at
    // all would pass as "[]". No JSON text holds a NUL byte (not even inside a string).
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0) {
        throw JsonTextError("a NUL byte at offset " + std::to_string(nul) + " (JSON text holds none)");
    }
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.cbegin(), text.cend(), &builder);
    } catch (const Json::exception &e) {
        throw JsonTextError(withoutExceptionTag(e.what()).toStdString());
    }
    if (!parsed) {
        throw JsonTextError(builder.error.empty() ? std::string("not JSON") : builder.error, builder.beyondLimit);
    }
}

} // namespace

nlohmann::ordered_json parseJsonText(const QByteArray &text, int maxNesting)
{
    Json document;
    DocumentBuilder builder(document, maxNesting);
    parseWith(text, builder);
    return document;
}

std::optional<nlohmann::ordered_json>
parseJsonArrayText(const QByteArray &text, int maxNesting,
                   const std::function<void(nlohmann::ordered_json &&element)> &element)
{
    Json document;
    DocumentBuilder builder(document, maxNesting, &element);
    parseWith(text, builder);
    if (builder.streamed()) {
        return std::nullopt;
    }
    return document;
}

QByteArray dumpCompactJson(const nlohmann::ordered_json &value)
{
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
    case nlohmann::ordered_json::value_t::binary:
    case nlohmann::ordered_json::value_t::discarded:
        break;
    }
    return QStringLiteral("an unknown value");
}

} // namespace airdeck
