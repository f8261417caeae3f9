// Checking the program's JSON files must take time linear in their size: a rack file of the
// largest size that Load accepts (4 MiB) and a settings file of the largest size the reader
// takes (1 MiB), each in shapes that make a careless parser slow, and the same shapes at 1/16 of
// the size to show how the time grows.
//
// Prints one JSON object: for each shape the best of three runs in milliseconds, at both sizes.
// An argument limits the run to the shapes whose name contains it (for profiling).
//   rack: read + parse + the hardware check, as `airdeck-cli racks check` and Load do
//   settings: the store's load of the file, as the first read does

#include "bench_support.h"

#include "platform/data_folder.h"
#include "platform/settings_store.h"
#include "state/racks_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

using namespace airdeck;

namespace {

// Fills text up to size with copies of item between a head and a tail.
QByteArray filled(const QByteArray &head, const std::function<QByteArray(int)> &item, const QByteArray &tail,
                  qint64 size)
{
    QByteArray text = head;
    text.reserve(size + 1024);
    for (int i = 0;; ++i) {
        const QByteArray next = (i > 0 ? QByteArray(",") : QByteArray()) + item(i);
        if (text.size() + next.size() + tail.size() > size) {
            break;
        }
        text += next;
    }
    return text + tail;
}

QByteArray rackShape(const std::string &shape, qint64 size)
{
    if (shape == "distinct_keys") { // one rack with a member for every unknown key
        return filled(R"([{"name":"R","receivers":[])", [](int i) { return "\"k" + QByteArray::number(i) + "\":0"; },
                      "}]", size);
    }
    if (shape == "empty_objects") { // [{},{},...]: refused, but only once all is parsed
        return filled(
            "[", [](int) { return QByteArray("{}"); }, "]", size);
    }
    if (shape == "arrangement") { // racks of four-channel receivers, all valid
        return filled(
            "[",
            [](int i) {
                return R"({"name":"RACK)" + QByteArray::number(i) +
                       R"(","receivers":[{"name":"RX1","channelType":4,"address_list":[1,2,3,4]},)"
                       R"({"name":"RX2","channelType":4,"address_list":[5,6,0,0]}]})";
            },
            "]", size);
    }
    // One rack whose name is one long string.
    return R"([{"name":")" + QByteArray(int(size - 32), 'n') + R"(","receivers":[]}])";
}

QByteArray settingsShape(const std::string &shape, qint64 size)
{
    if (shape == "distinct_keys") {
        return filled(
            "{", [](int i) { return "\"key" + QByteArray::number(i) + "\":" + QByteArray::number(i); }, "}", size);
    }
    // One member holding a long array of small objects.
    return filled(R"({"TvChCountry":"usa","list":[)", [](int i) { return "{\"n\":" + QByteArray::number(i) + "}"; },
                  "]}", size);
}

double bestOfThree(const std::function<void()> &run)
{
    double best = 1e18;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        run();
        best = std::min(best, double(clock.nsecsElapsed()) / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    nlohmann::ordered_json result;
    const std::string only = argc > 1 ? argv[1] : "";
    const auto wanted = [&only](const std::string &shape) { return shape.find(only) != std::string::npos; };

    const qint64 rackSize = RackManager::kMaxFileSize;
    for (const std::string shape : {"distinct_keys", "empty_objects", "arrangement", "long_name"}) {
        if (!wanted(shape)) {
            continue;
        }
        for (const qint64 size : {rackSize / 16, rackSize}) {
            const QString path = dir.filePath(QStringLiteral("rack.json"));
            if (!bench::writeFile(path, rackShape(shape, size))) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            std::size_t warnings = 0;
            const double ms = bestOfThree([&] {
                try {
                    warnings +=
                        RackManager::hardwareWarnings(RackManager::parseRacks(RackManager::readRackFile(path))).size();
                } catch (const RackFileError &) {
                }
            });
            result["rack"][shape][size == rackSize ? "full" : "sixteenth"] = ms;
        }
    }

    const QString folder = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(folder);
    DataFolder::setOverride(folder);
    const qint64 settingsSize = SettingsStore::kMaxFileSize;
    std::optional<SettingsStore> settings;
    for (const std::string shape : {"distinct_keys", "long_list"}) {
        if (!wanted(shape)) {
            continue;
        }
        for (const qint64 size : {settingsSize / 16, settingsSize}) {
            settings.emplace();
            if (!bench::writeFile(settings->outputPath(), settingsShape(shape, size))) {
                std::fprintf(stderr, "cannot write the settings file\n");
                return 1;
            }
            bool loaded = true;
            const double ms = bestOfThree([&] {
                settings.emplace();
                loaded = loaded && settings->load();
            });
            if (!loaded) {
                std::fprintf(stderr, "the settings file of shape %s was not loaded\n", shape.c_str());
                return 1;
            }
            result["settings"][shape][size == settingsSize ? "full" : "sixteenth"] = ms;
        }
    }
    settings.reset();
    DataFolder::setOverride(QString());

    result["rack_bytes"] = rackSize;
    result["settings_bytes"] = settingsSize;
    std::printf("%s\n", result.dump().c_str());
    return 0;
}
