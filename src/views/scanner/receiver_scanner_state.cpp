/*
 * Keeps the scanner view's state between showings: the constructor creates the table data source
 * as a Qt child of this object, so it lives and dies with it, and takes ownership of the
 * power-event source.
 */
#include "views/scanner/receiver_scanner_state.h"

#include "platform/log.h"

namespace airdeck {

namespace {
const Logger &log()
{
    static const Logger logger = Log::getLogger(QStringLiteral("airdeck.scanner"));
    return logger;
}
} // namespace

ReceiverScannerState::ReceiverScannerState(StateRegistry &registry, bool isMultiSelect,
                                           std::unique_ptr<PowerEvents> powerState, QObject *parent)
    : QObject(parent), _rxChannelDataSource(new ReceiverScannerDataSource(registry, isMultiSelect, this)),
      _powerState(std::move(powerState))
{}

ReceiverScannerState::~ReceiverScannerState()
{
    log().i(QStringLiteral("ReceiverScannerState dispose"));
}

} // namespace airdeck
