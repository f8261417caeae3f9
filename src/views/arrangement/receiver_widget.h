#pragma once

#include "state/observable_value.h"
#include "views/arrangement/device_arrangement_sizes.h"

#include <QString>
#include <QWidget>

#include <memory>

class QHBoxLayout;

namespace airdeck {

class AppContext;
class Rack;
class Receiver;
class RxChannelWidget;
class KitButton;

// The observable name of a rack or receiver view.
class ObservableString : public QObject {
    Q_OBJECT
public:
    explicit ObservableString(QString initial = {}, QObject *parent = nullptr)
        : QObject(parent), _value(std::move(initial))
    {}
    const QString &value() const { return _value; }
    void setValue(const QString &value)
    {
        if (value == _value) {
            return;
        }
        _value = value;
        Q_EMIT changed(_value);
    }

Q_SIGNALS:
    void changed(const QString &current);

private:
    QString _value;
};

// One receiver of a rack: a button with its name (menu "Rename", "Delete") and below it a row
// of its channel slots, slot 0 on the left.
class ReceiverWidget : public QWidget {
    Q_OBJECT
public:
    enum MenuValue { kRename = 1, kDelete = 2 };

    ReceiverWidget(AppContext &context, std::weak_ptr<Rack> rack, std::weak_ptr<Receiver> receiver,
                   const DeviceArrangementSizes &sizes, QWidget *parent = nullptr);

    ObservableString nameValue;

    std::shared_ptr<Receiver> receiver() const { return _receiver.lock(); }
    const QList<RxChannelWidget *> &channelWidgets() const { return _channels; }
    KitButton *nameButton() const { return _nameButton; }

    void setSizes(const DeviceArrangementSizes &sizes);
    // Stops the slots' polling and timers before the view is discarded.
    void detach();

    // The menu actions.
    void rename();
    void confirmDelete();
    void onMenu(int value);

private:
    AppContext &_context;
    std::weak_ptr<Rack> _rack;
    std::weak_ptr<Receiver> _receiver;
    KitButton *_nameButton = nullptr;
    QList<RxChannelWidget *> _channels;
};

} // namespace airdeck
