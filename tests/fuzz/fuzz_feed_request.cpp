// A status-feed client's message on any bytes: a request (an object with a string "type") or a
// parse error with a code; the address and name checks take whatever the request holds; the error
// answered for it is one JSON object that reads back with its "type" and the client's "id".

#include "feed/feed_json.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>
#include <variant>

using namespace airdeck;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto parsed = feedParseRequest(text);
    QString code;
    QString message;
    QJsonValue id;
    if (const auto *request = std::get_if<FeedRequest>(&parsed)) {
        if (request->type.isEmpty() && !request->body.contains(QStringLiteral("type"))) {
            std::abort(); // a request always carries its type
        }
        const int address = feedAddressOf(request->body.value(QStringLiteral("address")));
        if (address < 0 || address > 64) {
            std::abort();
        }
        (void)feedNameProblem(request->body.value(QStringLiteral("name")).toString());
        code = QStringLiteral("unknown-type");
        message = request->type;
        id = request->id;
    } else {
        const auto &error = std::get<FeedParseError>(parsed);
        if (error.code.isEmpty()) {
            std::abort(); // a refusal always says which
        }
        code = error.code;
        message = error.message;
        id = error.id;
    }
    const QByteArray answer = feedError(code, message, id);
    QJsonParseError problem;
    const QJsonDocument document = QJsonDocument::fromJson(answer, &problem);
    if (problem.error != QJsonParseError::NoError || !document.isObject() ||
        document.object().value(QStringLiteral("type")).toString() != QStringLiteral("error")) {
        std::abort(); // the answer must be one JSON object a client can read
    }
    return 0;
}
