#include "link/serial_port.h"

#include <QMutex>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <cstring>
#endif

namespace airdeck {

namespace {
QMutex gMutex;
std::vector<std::shared_ptr<SerialPortBackend>> &backends()
{
    static std::vector<std::shared_ptr<SerialPortBackend>> list{makeLibSerialPortBackend()};
    return list;
}
std::vector<std::shared_ptr<SerialPortBackend>> snapshot()
{
    QMutexLocker lock(&gMutex);
    return backends();
}
} // namespace

QStringList SerialPorts::listPorts()
{
    QStringList all;
    for (const auto &backend : snapshot()) {
        all += backend->listPorts();
    }
    return all;
}

std::unique_ptr<SerialPortLink> SerialPorts::open(const QString &name, QString *description, QString *errorMessage)
{
    const auto list = snapshot();
    for (const auto &backend : list) {
        if (!backend->isFallback() && backend->serves(name)) {
            return backend->open(name, description, errorMessage);
        }
    }
    // Any other name (an unplugged adapter, a typed path): the real ports report why.
    for (const auto &backend : list) {
        if (backend->isFallback() && backend->serves(name)) {
            return backend->open(name, description, errorMessage);
        }
    }
    if (errorMessage) {
        *errorMessage = QStringLiteral("No such port: ") + name;
    }
    return nullptr;
}

void SerialPorts::addBackend(std::shared_ptr<SerialPortBackend> backend)
{
    QMutexLocker lock(&gMutex);
    backends().push_back(std::move(backend));
}

void SerialPorts::setBackends(std::vector<std::shared_ptr<SerialPortBackend>> list)
{
    QMutexLocker lock(&gMutex);
    backends() = std::move(list);
}

void SerialPorts::resetToDefault()
{
    QMutexLocker lock(&gMutex);
    backends() = {makeLibSerialPortBackend()};
}

bool SerialPorts::isPermissionDenied(const QString &reason)
{
#if defined(Q_OS_UNIX)
    // The texts in the language of this process, as the ports made them, and in English (a
    // message that went through a program running in another language).
    for (const int code : {EACCES, EPERM}) {
        if (reason == QString::fromLocal8Bit(std::strerror(code))) {
            return true;
        }
    }
    return reason == QLatin1String("Permission denied") || reason == QLatin1String("Operation not permitted");
#else
    Q_UNUSED(reason);
    return false;
#endif
}

} // namespace airdeck
