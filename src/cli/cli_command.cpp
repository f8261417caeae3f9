#include "cli/cli_command.h"

#include <algorithm>
#include <cstdio>
#include <deque>

namespace {

// A deque keeps the addresses of registered commands stable.
std::deque<CliCommand> &commands()
{
    static std::deque<CliCommand> list;
    return list;
}

void writeOut(FILE *stream, const QString &text)
{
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
    std::fwrite(data.constData(), 1, static_cast<size_t>(data.size()), stdout);
    std::fflush(stdout);
}

void CliContext::printJson(const nlohmann::ordered_json &document) const
{
    writeOut(stdout, QString::fromStdString(document.dump(2)) + QLatin1Char('\n'));
}

int CliContext::usageError(const QString &message) const
{
    const QString name = command ? command->name : QString();
    writeOut(stderr, QStringLiteral("airdeck-cli %1: %2 (see airdeck-cli %1 --help)\n").arg(name, message));
    return kCliUsage;
}

int CliContext::failure(const QString &message) const
{
    const QString name = command ? command->name : QString();
    writeOut(stderr, QStringLiteral("airdeck-cli %1: %2\n").arg(name, message));
    return kCliFailure;
}

bool CliRegistry::add(CliCommand command)
{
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
    std::sort(list.begin(), list.end(), [](const CliCommand *a, const CliCommand *b) { return a->name < b->name; });
    return list;
}

CliRegistration::CliRegistration(CliCommand command)
{
    const QString name = command.name;
    if (!CliRegistry::add(std::move(command))) {
        std::fprintf(stderr, "airdeck-cli: command registered twice: %s\n", qPrintable(name));
    }
}

QString cliEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\r') {
            out += QStringLiteral("\\r");
        } else if (u == '\\') {
            out += QStringLiteral("\\\\");
        } else if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}
