/*
 * Presents each registered SimBus as a serial port that can be listed and opened by name.
 * SimPortBackend keeps a name-to-bus map plus a separate list recording the order names were first
 * added. open() checks the bus and hands back a SimPortLink bound to it. The link passes the bus's
 * output signal to the chunk handler and its failed signal, queued, to the error handler. Writes
 * go straight to the bus unless it is unplugged or gone.
 */
#include "sim/sim_port.h"

#include <QMetaObject>

namespace airdeck {

namespace {

class SimPortLink final : public SerialPortLink {
public:
    SimPortLink(QString name, SimBus *bus) : _name(std::move(name)), _bus(bus) {}
    ~SimPortLink() override { close(); }

    QString name() const override { return _name; }

    void startReader(QObject *context, ChunkHandler onChunk, ErrorHandler onError) override
    {
        // A second startReader on the same link, or a link whose bus has been destroyed (the
        // QPointer is then null), does nothing.
        if (!_bus || _connected) {
            return;
        }
        _connected = true;
        // Deliveries go through the bus's own timers on the event loop, in order.
        _chunkConnection = QObject::connect(_bus, &SimBus::output, context,
                                            [onChunk = std::move(onChunk)](const QByteArray &b) { onChunk(b); });
        _errorConnection = QObject::connect(
            _bus, &SimBus::failed, context,
            [this, onError = std::move(onError)](const QString &message) {
                // _errorPosted is never reset, not even by close(), so one link reports at most
                // one error in its lifetime.
                if (_errorPosted) {
                    return;
                }
                _errorPosted = true; // the reader ends after one error
                QObject::disconnect(_chunkConnection);
                onError(SerialPortError{5, message, false});
            },
            Qt::QueuedConnection);
    }

    bool write(QByteArrayView bytes, QString *errorMessage) override
    {
        // A destroyed or unplugged bus fails the write at once, and nothing is handed to the bus.
        if (!_bus || _bus->isUnplugged()) {
            if (errorMessage)
                *errorMessage = QStringLiteral("Input/output error");
            return false;
        }
        _bus->write(bytes.toByteArray());
        return true;
    }

    void close() override
    {
        QObject::disconnect(_chunkConnection);
        QObject::disconnect(_errorConnection);
        _connected = false;
    }

private:
    QString _name;
    QPointer<SimBus> _bus;
    bool _connected = false;
    bool _errorPosted = false;
    QMetaObject::Connection _chunkConnection;
    QMetaObject::Connection _errorConnection;
};

} // namespace

void SimPortBackend::addPort(const QString &name, SimBus *bus)
{
    // Re-adding a known name replaces its bus but keeps the name's first place in the listing.
    if (!_buses.contains(name)) {
        _order << name;
    }
    _buses[name] = bus;
}

void SimPortBackend::removePort(const QString &name)
{
    _order.removeAll(name);
    _buses.remove(name);
}

QStringList SimPortBackend::listPorts()
{
    // Names come back in the order first added, whether or not their bus still exists.
    return _order;
}

bool SimPortBackend::serves(const QString &name)
{
    return _buses.contains(name);
}

std::unique_ptr<SerialPortLink> SimPortBackend::open(const QString &name, QString *description, QString *errorMessage)
{
    // value() yields a null pointer both for an unknown name and for a bus already destroyed, so
    // both are reported as a missing device.
    SimBus *bus = _buses.value(name);
    if (!bus) {
        if (errorMessage)
            *errorMessage = QStringLiteral("No such file or directory");
        return nullptr;
    }
    // The description is filled in before the unplugged check, so a caller gets it even when the
    // open then fails.
    if (description) {
        *description = QStringLiteral("Simulated receiver bus");
    }
    if (bus->isUnplugged()) {
        if (errorMessage)
            *errorMessage = QStringLiteral("No such file or directory");
        return nullptr;
    }
    return std::make_unique<SimPortLink>(name, bus);
}

} // namespace airdeck
