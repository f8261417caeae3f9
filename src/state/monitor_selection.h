#pragma once

#include "platform/log.h"

#include <QList>
#include <QObject>

#include <optional>

namespace airdeck {

struct AppValues;
class StateRegistry;

enum class MonitorSortBy { address, manual };

// The monitor page's selection: which channels have a card, in which order, and the value of the
// scanner's select-all box. While the Monitor tab is shown it keeps level polling running for
// exactly the selected channels. Emits changed() after every operation that says so. It follows
// the main tab of the values it is given and reaches the channels through the registry that
// binds itself to it (the application context makes both).
class MonitorSelection : public QObject {
    Q_OBJECT
public:
    static inline const QString kRequester = QStringLiteral("MonitorChannelWidget");

    explicit MonitorSelection(AppValues &values, QObject *parent = nullptr) : QObject(parent), _values(values) {}

    // The registry whose scan rows and channel states the selection works on (null: none; the
    // selection then only keeps its list). The registry binds and unbinds itself.
    void bindRegistry(StateRegistry *registry) { _registry = registry; }
    // The index of the main tab that shows the selection (the monitor page tells it); polling
    // follows the list only while the values' homeTab is that tab. -1 (the start): none.
    void setMonitorTab(int tab) { _monitorTab = tab; }
    int monitorTab() const { return _monitorTab; }

    MonitorSortBy sortBy() const { return _sortBy; }
    // true, false or none (a partial selection, or no channel found).
    std::optional<bool> selectAllState() const { return _selectAllState; }
    const QList<int> &selectedAddressList() const { return _selectedAddressList; }
    // Bumped whenever the list is replaced, for watchers that must see a new list even when its
    // entries are the same.
    quint64 listVersion() const { return _listVersion; }

    void addToAddressList(int address);
    void removeAddressFromList(int address);
    void setSelectedAddressList(const QList<int> &list);
    void selectAll();
    void unselectAll();
    void setSortBy(MonitorSortBy value);

Q_SIGNALS:
    void changed();

private:
    void _replaceList(QList<int> list);
    void _updateChannelMonitor();
    void _updateTristateCheckBox();
    void _forceNotifyUpdateList();

    static const Logger &log()
    {
        static const Logger l = Log::getLogger(QStringLiteral("airdeck.monitor"));
        return l;
    }

    AppValues &_values;
    StateRegistry *_registry = nullptr;
    int _monitorTab = -1;
    MonitorSortBy _sortBy = MonitorSortBy::address;
    std::optional<bool> _selectAllState;
    QList<int> _selectedAddressList;
    quint64 _listVersion = 0;
};

} // namespace airdeck
