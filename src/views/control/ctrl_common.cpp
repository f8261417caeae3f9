/*
 * Gives the control dialog's groups a shared look and a shared base for views bound to a channel.
 * The ctrl_style functions supply the palette and build titled groups, kit-font labels and arrow
 * buttons, and CtrlFrame paints a plain rounded border in the same colour and radius.
 * CtrlChannelView keeps a busy flag and a weak state binding, and calls the subclass's sync when
 * either changes. It also wraps state operations in button actions that look the state up only
 * when the button is pressed.
 */
#include "views/control/ctrl_common.h"

#include "state/change_origin.h"
#include "state/channel_state.h"
#include "uikit/floating_action_button.h"
#include "uikit/group_widget.h"
#include "uikit/icons.h"
#include "uikit/kit_style.h"

#include <QLabel>
#include <QPainter>

namespace airdeck {

QColor ctrl_style::dialogBackground()
{
    return QColor::fromRgba(0xFF2B3133);
}

QColor ctrl_style::frameColor()
{
    // The frames and their titles: 5.1:1 on the dialog.
    return QColor::fromRgba(0xFF9AA2A3);
}

QColor ctrl_style::text()
{
    return Qt::white;
}

QColor ctrl_style::disabledText()
{
    // Grey beside the white of the enabled editors, still 5.1:1 on the dialog.
    return QColor::fromRgba(0xFF9AA2A3);
}

GroupWidget *ctrl_style::group(const QString &title, QWidget *content, QWidget *parent)
{
    return new GroupWidget(title, content, frameColor(), dialogBackground(), kFrameRadius, 4.0, parent);
}

QLabel *ctrl_style::label(const QString &text, qreal pixelSize, QFont::Weight weight, const QColor &color,
                          QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(KitStyle::font(pixelSize, weight));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

FloatingActionButton *ctrl_style::arrowButton(bool up, const QString &accessibleName, const QString &objectName,
                                              QWidget *parent)
{
    auto *button = new FloatingActionButton(kArrowButtonSize, {}, up ? icons::arrowUp() : icons::arrowDown(), parent);
    button->setAccessibleName(accessibleName);
    button->setObjectName(objectName);
    return button;
}

CtrlFrame::CtrlFrame(QWidget *parent) : QWidget(parent) {}

void CtrlFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ctrl_style::frameColor(), 1));
    p.setBrush(Qt::NoBrush);
    // Insetting by 1.5 puts the 1 px stroke on pixel centres fully inside the widget; drawn on
    // rect() itself, half of the antialiased line would be clipped at the edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), ctrl_style::kFrameRadius,
                      ctrl_style::kFrameRadius);
}

CtrlChannelView::CtrlChannelView(QWidget *parent) : QWidget(parent) {}

void CtrlChannelView::bind(const std::weak_ptr<ChannelState> &state)
{
    _binding.bind(state);
}

void CtrlChannelView::setBusy(bool busy)
{
    // An unchanged flag returns early, so repeated calls do not redraw.
    if (busy == _busy) {
        return;
    }
    _busy = busy;
    sync();
}

ActionButton::Action CtrlChannelView::stateAction(std::function<void(ChannelState &)> op, bool busyRule) const
{
    // The busy check runs only when the action is made, not when it is pressed, so subclasses must
    // rebuild their actions whenever the busy flag flips.
    if (busyRule && _busy) {
        return {};
    }
    // The state is looked up when pressed: a state gone by then does nothing.
    return [this, op = std::move(op)] {
        if (const auto s = state()) {
            // The ChangeOrigin lives until the end of this block, so it spans the whole call of
            // op.
            ChangeOrigin by(QStringLiteral("control dialog"));
            op(*s);
        }
    };
}

} // namespace airdeck
