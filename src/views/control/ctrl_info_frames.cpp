/*
 * Paints the small information frames of the control dialog and keeps them current. The address
 * view recolours its label from the channel's offline flag. The TV frame follows a TvReference
 * rather than the channel state and opens a country menu when pressed. The firmware frame reads
 * the version from the state's vokra channel. Both titled frames draw through paintTitledFrame and
 * report their texts through titledFrameTexts, so those two helpers must stay in step.
 */
#include "views/control/ctrl_info_frames.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "protocol/receiver_texts.h"
#include "state/channel_state.h"
#include "state/tv_reference.h"
#include "uikit/common_widgets.h"
#include "uikit/icons.h"
#include "uikit/kit_style.h"
#include "uikit/svg_painter.h"
#include "views/control/ctrl_rules.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace airdeck {

namespace {
// A frame with a small title at its top and, below it, a value text or the settings icon.
void paintTitledFrame(QPainter &p, const QRect &rect, const QString &title, const std::optional<QString> &value)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ctrl_style::frameColor(), 1));
    p.setBrush(Qt::NoBrush);
    // With the 100 by 58 size hint the frame spans 1.5 to 56.5 vertically. The title box then
    // takes 4.5 to 22.5, and the value box gets the 31 px left above a 3 px bottom margin.
    const QRectF frame = QRectF(rect).adjusted(1.5, 1.5, -1.5, -1.5);
    p.drawRoundedRect(frame, ctrl_style::kFrameRadius, ctrl_style::kFrameRadius);
    const QRectF titleBox(frame.left(), frame.top() + 3, frame.width(), 18);
    p.setFont(KitStyle::font(13, QFont::Medium));
    p.setPen(ctrl_style::frameColor());
    p.drawText(titleBox, Qt::AlignCenter, title);
    const QRectF valueBox(frame.left() + 4, titleBox.bottom(), frame.width() - 8,
                          frame.bottom() - titleBox.bottom() - 3);
    if (value) {
        p.setFont(KitStyle::font(20, QFont::Bold));
        p.setPen(ctrl_style::text());
        p.drawText(valueBox, Qt::AlignCenter, *value);
    } else {
        // The icon is at most 24 px square and smaller only when the value box is shorter; the 31
        // px box of a 58 px frame gives 24.
        const qreal icon = qMin(valueBox.height(), 24.0);
        SvgPainter::paint(p, icons::settings(),
                          QRectF(valueBox.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)),
                          ctrl_style::text());
    }
}
// What paintTitledFrame draws as text (on the dialog behind the frame).
QList<DrawnText> titledFrameTexts(const QString &title, const std::optional<QString> &value)
{
    // An invalid QColor as background stands for the dialog behind the frame; the settings icon
    // adds no text.
    QList<DrawnText> texts{{title, ctrl_style::frameColor(), QColor()}};
    if (value) {
        texts.append({*value, ctrl_style::text(), QColor()});
    }
    return texts;
}
} // namespace

// ---- CtrlAddressView ----

CtrlAddressView::CtrlAddressView(int address, int width, int height, QWidget *parent) : CtrlChannelView(parent)
{
    _label = CommonWidgets::buildAddressLabel(ReceiverTexts::addressText(address), width, height, offlineColor(), this);
    _label->setObjectName(QStringLiteral("ctrlAddress"));
    _label->setAccessibleName(ReceiverTexts::addressText(address));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_label);
}

void CtrlAddressView::sync()
{
    const auto s = state();
    // A missing state counts as offline, so an unbound view shows the offline colour.
    const QColor color = (!s || s->isOffline) ? offlineColor() : QColor(Qt::black);
    // Comparing with the current background skips a redundant set.
    if (color != _label->background()) {
        _label->setBackground(color);
    }
}

// ---- CtrlTvFrame ----

CtrlTvFrame::CtrlTvFrame(TvReference &tv, QWidget *parent) : ActionButton(parent), _tv(tv)
{
    setObjectName(QStringLiteral("ctrlTvFrame"));
    setAccessibleName(AppLocalizations::of().accessibleTvCountry());
    setMinimumSize(sizeHint());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAction([this] {
        // The menu runs its own loop: this frame may be gone when it returns.
        const QPoint at = _pressPos.value_or(rect().center());
        _pressPos.reset();
        // With no country labels there is nothing to offer, so no menu opens.
        if (_tv.countryLabels().isEmpty()) {
            return;
        }
        // The menu runs a nested loop in which this frame may be deleted. The QPointer is then
        // null and the choice is dropped.
        QPointer<CtrlTvFrame> self(this);
        const std::optional<int> chosen =
            CommonWidgets::showPopupMenu(this, mapToGlobal(at + QPoint(-60, 30)), menuLabels(), menuSelected());
        if (self) {
            self->chooseCountry(chosen);
        }
    });
    // The immediate sync fills _value from the TV reference before the first paint.
    connect(&_tv, &TvReference::changed, this, &CtrlTvFrame::sync);
    sync();
}

QStringList CtrlTvFrame::menuLabels() const
{
    return _tv.countryLabels();
}

int CtrlTvFrame::menuSelected() const
{
    // Menu entries are numbered from 1, so the index is shifted up by one here and back down in
    // chooseCountry.
    return _tv.countryIndex() + 1;
}

void CtrlTvFrame::chooseCountry(std::optional<int> n)
{
    // For example, with three countries n = 3 sets countries().at(2), while 0, 4 or no choice
    // return without a change.
    if (!n || *n < 1 || *n > _tv.countries().size()) {
        return;
    }
    launchDetached(_tv.setCountry(_tv.countries().at(*n - 1)), "setCountry");
}

void CtrlTvFrame::sync()
{
    const std::optional<QString> value = ctrlTvText(_tv.tvChannel());
    if (value == _value) {
        return;
    }
    _value = value;
    // A nullopt value, shown as the settings icon, gives an empty description.
    setAccessibleDescription(value.value_or(QString()));
    update();
}

QList<DrawnText> CtrlTvFrame::drawnTexts() const
{
    return titledFrameTexts(AppLocalizations::of().titleTv(), _value);
}

void CtrlTvFrame::mousePressEvent(QMouseEvent *event)
{
    _pressPos = event->position().toPoint();
    ActionButton::mousePressEvent(event);
}

void CtrlTvFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintTitledFrame(p, rect(), AppLocalizations::of().titleTv(), _value);
}

// ---- CtrlFirmwareFrame ----

CtrlFirmwareFrame::CtrlFirmwareFrame(QWidget *parent) : CtrlChannelView(parent)
{
    setObjectName(QStringLiteral("ctrlFirmwareFrame"));
    setAccessibleName(AppLocalizations::of().titleFirmware());
    setMinimumSize(sizeHint());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CtrlFirmwareFrame::sync()
{
    const auto s = state();
    // The version comes from the state's weakly held vokra channel. A missing state or channel
    // reads as empty, which shows the settings icon.
    const auto channel = s ? s->weakVokraChannel.lock() : nullptr;
    const QString value = channel ? channel->firmwareVer : QString();
    // _synced forces the first sync through even when the version is empty, which equals the
    // default _value, so the description is set and a paint is requested at least once.
    if (_synced && value == _value) {
        return;
    }
    _synced = true;
    _value = value;
    setAccessibleDescription(value);
    update();
}

QList<DrawnText> CtrlFirmwareFrame::drawnTexts() const
{
    // An empty version maps to nullopt here exactly as in paintEvent, so the reported texts match
    // the drawing.
    return titledFrameTexts(AppLocalizations::of().titleFirmware(),
                            _value.isEmpty() ? std::nullopt : std::optional<QString>(_value));
}

void CtrlFirmwareFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintTitledFrame(p, rect(), AppLocalizations::of().titleFirmware(),
                     _value.isEmpty() ? std::nullopt : std::optional<QString>(_value));
}

} // namespace airdeck
