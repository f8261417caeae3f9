#include "views/control/ctrl_common.h"

#include "uikit/floating_action_button.h"
#include "uikit/group_widget.h"
#include "uikit/icons.h"
#include "uikit/kit_style.h"
#include "state/channel_state.h"

#include <QLabel>
#include <QPainter>

QColor CtrlStyle::dialogBackground()
{
    return QColor::fromRgba(0xFF2B3133);
}

QColor CtrlStyle::frameColor()
{
    // The frames and their titles: 5.1:1 on the dialog.
    return QColor::fromRgba(0xFF9AA2A3);
}

QColor CtrlStyle::text()
{
    return Qt::white;
}

QColor CtrlStyle::disabledText()
{
    // Grey beside the white of the enabled editors, still 5.1:1 on the dialog.
    return QColor::fromRgba(0xFF9AA2A3);
}

XoGroupWidget *CtrlStyle::group(const QString &title, QWidget *content, QWidget *parent)
{
    return new XoGroupWidget(title, content, frameColor(), dialogBackground(), kFrameRadius, 4.0, parent);
}

QLabel *CtrlStyle::label(const QString &text, qreal pixelSize, QFont::Weight weight, const QColor &color,
                         QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(XoKitStyle::font(pixelSize, weight));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

XoFloatingActionButton *CtrlStyle::arrowButton(bool up, const QString &accessibleName, const QString &objectName,
                                               QWidget *parent)
{
    auto *button =
        new XoFloatingActionButton(kArrowButtonSize, {}, up ? XoIcons::arrowUp() : XoIcons::arrowDown(), parent);
    button->setAccessibleName(accessibleName);
    button->setObjectName(objectName);
    return button;
}

CtrlFrame::CtrlFrame(QWidget *parent) : QWidget(parent) {}

void CtrlFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(CtrlStyle::frameColor(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), CtrlStyle::kFrameRadius, CtrlStyle::kFrameRadius);
}

CtrlChannelView::CtrlChannelView(QWidget *parent) : QWidget(parent) {}

void CtrlChannelView::bind(const std::weak_ptr<VokraChannelNotifier> &state)
{
    _binding.bind(state);
}

void CtrlChannelView::setBusy(bool busy)
{
    if (busy == _busy) {
        return;
    }
    _busy = busy;
    sync();
}

XoActionButton::Action CtrlChannelView::stateAction(std::function<void(VokraChannelNotifier &)> op, bool busyRule) const
{
    if (busyRule && _busy) {
        return {};
    }
    // The state is looked up when pressed: a state gone by then does nothing.
    return [this, op = std::move(op)] {
        if (const auto s = state()) {
            op(*s);
        }
    };
}
