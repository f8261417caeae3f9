#pragma once

#include "link/serial_port.h"
#include "sim/sim_bus.h"

#include <QMap>
#include <QPointer>

namespace airdeck {

// Simulated buses offered as serial ports: each name (such as "DEMO") is one SimBus.
class SimPortBackend : public SerialPortBackend {
public:
    // The bus is not owned; it must outlive every link opened on it.
    void addPort(const QString &name, SimBus *bus);
    void removePort(const QString &name);

    QStringList listPorts() override;
    bool serves(const QString &name) override;
    std::unique_ptr<SerialPortLink> open(const QString &name, QString *description, QString *errorMessage) override;

private:
    QStringList _order;
    QMap<QString, QPointer<SimBus>> _buses;
};

} // namespace airdeck
