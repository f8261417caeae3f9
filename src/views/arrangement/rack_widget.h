#pragma once

#include "views/arrangement/device_arrangement_sizes.h"
#include "views/arrangement/receiver_widget.h"

#include <QWidget>

#include <memory>

class QLabel;
class QVBoxLayout;

namespace airdeck {

class AppContext;
class Rack;
class FloatingActionButton;

// One rack: its name (bold) with a menu button ("+ 4CH Receiver", "+ 2CH Receiver",
// "+ 1CH Receiver", "Rename", "Delete") and its receivers top to bottom.
class RackWidget : public QWidget {
    Q_OBJECT
public:
    enum MenuValue { kAdd4 = 1, kAdd2 = 2, kAdd1 = 3, kRename = 4, kDelete = 5 };
    static constexpr int kEmptyHeight = 38;

    RackWidget(AppContext &context, std::shared_ptr<Rack> rack, const DeviceArrangementSizes &sizes,
               QWidget *parent = nullptr);

    ObservableString nameValue;

    std::shared_ptr<Rack> rack() const { return _rack.lock(); }
    const QList<ReceiverWidget *> &receiverWidgets() const { return _receivers; }
    FloatingActionButton *menuButton() const { return _menuButton; }
    QLabel *nameLabel() const { return _name; }

    void setSizes(const DeviceArrangementSizes &sizes);
    void detach();

    void onMenu(int value);
    void rename();
    void confirmDelete();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Keeps the views of receivers still in the rack, drops the others and adds new ones, in the
    // rack's order.
    void _syncReceivers();

    AppContext &_context;
    std::weak_ptr<Rack> _rack;
    DeviceArrangementSizes _sizes;
    QLabel *_name = nullptr;
    FloatingActionButton *_menuButton = nullptr;
    QVBoxLayout *_receiverColumn = nullptr;
    QWidget *_emptyStrip = nullptr;
    QList<ReceiverWidget *> _receivers;
};

} // namespace airdeck
