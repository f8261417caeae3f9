#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace airdeck {

// Binds a widget to a state object (a channel state, or any QObject with a changed() signal):
// holds it weakly, calls the widget's one sync method at once and after every changed(), and lets
// go when the widget or the state goes away. A widget keeps no strong reference of its own.
//
//     StateBinding<ChannelState> _binding{this, [this] { _sync(); }};
//     ...
//     _binding.bind(notifier);            // once the child widgets exist: calls _sync()
//     void _sync() { const auto n = _binding.lock(); _name->setText(n ? n->name : QString()); }
template <typename State> class StateBinding {
public:
    StateBinding(QObject *owner, std::function<void()> sync) : _owner(owner), _sync(std::move(sync)) {}
    ~StateBinding() { QObject::disconnect(_connection); }
    StateBinding(const StateBinding &) = delete;
    StateBinding &operator=(const StateBinding &) = delete;

    // Follows another state object (or none), then syncs.
    void bind(const std::weak_ptr<State> &state)
    {
        QObject::disconnect(_connection);
        _state = state;
        if (const auto strong = state.lock()) {
            _connection = QObject::connect(strong.get(), &State::changed, _owner, [this] { _sync(); });
        }
        _sync();
    }

    // The state object while it exists, else null.
    std::shared_ptr<State> lock() const { return _state.lock(); }
    bool isBound() const { return !_state.expired(); }

private:
    QObject *_owner;
    std::function<void()> _sync;
    std::weak_ptr<State> _state;
    QMetaObject::Connection _connection;
};

} // namespace airdeck
