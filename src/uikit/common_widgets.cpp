/*
 * Builds the small widgets that the screens share: address and colour labels, the mute and antenna
 * buttons, the antenna column and pop-up menus. Labels paint themselves and report their text and
 * colours through drawnTexts. Buttons choose their colours from their enabled, selected or muted
 * state at paint time. The antenna column reads the channel's antenna through a state binding and
 * writes taps back through a weak reference. All pop-up menus share one proxy style that gives the
 * selection mark its own column, and the show functions run the menu modally and return the chosen
 * action's data as the entry's value.
 */
#include "uikit/common_widgets.h"

#include "l10n/app_localizations.h"
#include "state/channel_state.h"
#include "uikit/icons.h"
#include "uikit/kit_style.h"
#include "uikit/loading_text.h"
#include "uikit/svg_painter.h"
#include "uikit/theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QVBoxLayout>

#include <cmath>

namespace airdeck {

namespace {
// The corner radius, and the margin kept free inside the box when the text is sized to fit.
constexpr qreal kAddressRadius = 6.0;
constexpr qreal kAddressInset = 2.0;
constexpr qreal kColorLabelRadius = 4.0;
// Padding between the coloured box and its text; the vertical padding also sets the label's
// height.
constexpr qreal kColorLabelPadH = 6.0;
constexpr qreal kColorLabelPadV = 2.0;
constexpr qreal kColorLabelFontSize = 16.0;
constexpr qreal kAntennaRadius = 6.0;
constexpr qreal kAntennaFontSize = 16.0;

// createPopupMenuItems puts these two prefixes before the entry texts and PopupMenuStyle::split
// strips them off again, so both sides must use these exact strings.
const QString kSelectedPrefix = QStringLiteral("\u29BF ");
const QString kUnselectedPrefix = QStringLiteral("\u3000");

QFont colorLabelFont()
{
    return KitStyle::font(kColorLabelFontSize);
}

// The pop-up menu's entries: white, black bold 16-pixel text, 48 high, a light highlight. The
// selection mark ("⦿ ") and the blank of the other entries (an ideographic space) differ in width
// in every font, so the mark is drawn in a column of its own and the labels line up.
class PopupMenuStyle : public QProxyStyle {
public:
    static constexpr int kPadH = 24;
    static constexpr int kVMargin = 4;

    static QFont itemFont() { return KitStyle::font(16, QFont::Bold); }

    // The mark column's width: the wider of the two prefixes.
    static int markWidth()
    {
        const QFontMetrics fm(itemFont());
        return qMax(fm.horizontalAdvance(kSelectedPrefix), fm.horizontalAdvance(kUnselectedPrefix));
    }

    // The entry's text split into its prefix (mark or blank, possibly empty) and its label.
    static std::pair<QString, QString> split(const QString &text)
    {
        for (const QString &prefix : {kSelectedPrefix, kUnselectedPrefix}) {
            if (text.startsWith(prefix)) {
                return {prefix, text.mid(prefix.size())};
            }
        }
        return {QString(), text};
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (element != CE_MenuItem || !item) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        painter->save();
        // A disabled entry is never highlighted, even when the pointer or the keyboard is on it.
        const bool highlighted = (item->state & State_Selected) && (item->state & State_Enabled);
        painter->fillRect(item->rect, highlighted ? QColor::fromRgba(0xFFE3E6E6) : QColor(Qt::white));
        const auto [prefix, label] = split(item->text);
        painter->setFont(itemFont());
        painter->setPen(item->state & State_Enabled ? QColor(Qt::black) : KitStyle::disabledForeground());
        QRect textRect = item->rect.adjusted(kPadH, 0, -kPadH, 0);
        // Only the selected mark is drawn, and the blank prefix just takes up its column. In both
        // cases the label starts markWidth further right, so marked and unmarked labels line up.
        if (!prefix.isEmpty()) {
            if (prefix == kSelectedPrefix) {
                // trimmed() drops the trailing space, so only the mark itself is drawn.
                painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, prefix.trimmed());
            }
            textRect.setLeft(textRect.left() + markWidth());
        }
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
        painter->restore();
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (type != CT_MenuItem || !item) {
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        }
        const auto [prefix, label] = split(item->text);
        // An entry without a prefix and with a 100 px label is 24 + 24 + 100 = 148 px wide; the
        // height is always 48, whatever the font.
        const int width =
            2 * kPadH + (prefix.isEmpty() ? 0 : markWidth()) + QFontMetrics(itemFont()).horizontalAdvance(label);
        return QSize(width, CommonWidgets::kPopupItemHeight);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        switch (metric) {
        // Puts 4 px above and below the entries and uses a 1 px side margin and frame width,
        // matching the 1 px border drawn in drawPrimitive.
        case PM_MenuVMargin:
            return kVMargin;
        case PM_MenuHMargin:
        case PM_MenuPanelWidth:
            return 1;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_FrameMenu || element == PE_PanelMenu) {
            painter->save();
            painter->fillRect(option->rect, Qt::white);
            painter->setPen(QColor::fromRgba(0xFFC4C7C7));
            // Shrinking the rectangle by one pixel on the right and bottom keeps those edges of
            // the outline inside it, since drawRect with a one-pixel pen covers one pixel more.
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
            painter->restore();
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

// One style for every pop-up menu, kept for the program's lifetime.
QStyle *popupMenuStyle()
{
    // The QPointer turns null if the style is deleted, for instance together with the application
    // object that parents it, and the next call then builds a new style instead of returning a
    // dangling pointer.
    static QPointer<QStyle> style;
    if (!style) {
        style = new PopupMenuStyle();
        style->setParent(qApp);
    }
    return style;
}
} // namespace

// ---- AddressLabel ----

AddressLabel::AddressLabel(const QString &text, int width, int height, const QColor &background, QWidget *parent)
    : QWidget(parent), _text(text), _background(background)
{
    setFixedSize(width, height);
    // A translucent background lets whatever is behind show past the rounded corners.
    setAttribute(Qt::WA_TranslucentBackground);
}

void AddressLabel::setText(const QString &text)
{
    // Equal text returns early, so nothing is repainted.
    if (text == _text) {
        return;
    }
    _text = text;
    update();
}

void AddressLabel::setBackground(const QColor &background)
{
    if (background == _background) {
        return;
    }
    _background = background;
    update();
}

qreal AddressLabel::fittedFontSize(QSizeF box, const QString &text)
{
    // The font is measured once at 100 px and scaled linearly, which takes the text's size to be
    // proportional to the pixel size.
    constexpr qreal kReference = 100.0;
    const QFontMetricsF fm(KitStyle::monoFont(kReference, QFont::Bold));
    const qreal availableH = qMax(1.0, box.height() - 2 * kAddressInset);
    const qreal availableW = qMax(1.0, box.width() - 2 * kAddressInset);
    // A 40 × 20 box leaves 36 × 16 free. If the text is 240 px wide at 100 px, the width allows
    // 100 × 36 / 240 = 15 px, and the smaller of that and the height limit is used. Empty text has
    // no advance and is sized by the height alone.
    qreal size = kReference * availableH / fm.height();
    const qreal advance = fm.horizontalAdvance(text);
    if (advance > 0) {
        size = qMin(size, kReference * availableW / advance);
    }
    // Never below 1 px, even for boxes smaller than the insets.
    return qMax(1.0, size);
}

qreal AddressLabel::fittedFontSize() const
{
    return fittedFontSize(QSizeF(size()), _text);
}

void AddressLabel::paint(QPainter &p, const QRectF &box, const QString &text, const QColor &background)
{
    // save and restore leave the caller's painter as it was, since this may draw inside another
    // widget's paint event.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(box, kAddressRadius, kAddressRadius);
    p.setFont(KitStyle::monoFont(fittedFontSize(box.size(), text), QFont::Bold));
    p.setPen(KitStyle::readableOn(background));
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
    p.restore();
}

void AddressLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, QRectF(rect()), _text, _background);
}

// ---- ColorBackgroundLabel ----

ColorBackgroundLabel::ColorBackgroundLabel(int width, const std::optional<QString> &text, const QColor &color,
                                           QWidget *parent)
    : QWidget(parent), _width(width), _color(color)
{
    // sizeHint depends only on the width and the font, so the size can be fixed before the text is
    // stored.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    _text = text;
    // Creates the placeholder if the text given at construction is absent.
    _syncLoading();
}

QSize ColorBackgroundLabel::sizeHint() const
{
    const QFontMetricsF fm(colorLabelFont());
    // The font height plus 2 px of padding above and below, rounded up.
    return QSize(_width, static_cast<int>(std::ceil(fm.height() + 2 * kColorLabelPadV)));
}

void ColorBackgroundLabel::setText(const std::optional<QString> &text)
{
    if (text == _text) {
        return;
    }
    _text = text;
    _syncLoading();
    update();
}

void ColorBackgroundLabel::_syncLoading()
{
    // Keeps a placeholder child in existence exactly while the text is absent: a known text
    // deletes it, and an absent text creates one and centres it.
    if (_text && _loading) {
        delete _loading;
        _loading = nullptr;
    } else if (!_text && !_loading) {
        _loading = new LoadingText(KitStyle::monoFont(kColorLabelFontSize), Qt::black, this);
        _loading->setObjectName(QStringLiteral("loadingText"));
        _placeLoading();
        _loading->setVisible(true);
    }
}

void ColorBackgroundLabel::setColor(const QColor &color)
{
    if (color == _color) {
        return;
    }
    _color = color;
    update();
}

void ColorBackgroundLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_color);
    p.drawRoundedRect(QRectF(rect()), kColorLabelRadius, kColorLabelRadius);
    if (_text) {
        p.setFont(colorLabelFont());
        p.setPen(textColor());
        const QRectF inner =
            QRectF(rect()).adjusted(kColorLabelPadH, kColorLabelPadV, -kColorLabelPadH, -kColorLabelPadV);
        // A text too long for the box is cut with an ellipsis on the right instead of running into
        // the padding.
        p.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine,
                   QFontMetricsF(p.font()).elidedText(*_text, Qt::ElideRight, inner.width()));
    }
}

QList<DrawnText> ColorBackgroundLabel::drawnTexts() const
{
    // The rolling digit of an unknown text is drawn in black on the same colour.
    return {{_text.value_or(QStringLiteral("0")), _text ? textColor() : QColor(Qt::black), _color}};
}

void ColorBackgroundLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The placeholder is centred again whenever the label changes size.
    _placeLoading();
}

void ColorBackgroundLabel::_placeLoading()
{
    if (!_loading) {
        return;
    }
    const QSize hint = _loading->sizeHint();
    // The placeholder keeps its preferred size, and integer division puts it one pixel nearer the
    // top-left when the leftover room is odd.
    _loading->setGeometry(QRect(QPoint((width() - hint.width()) / 2, (height() - hint.height()) / 2), hint));
}

// ---- MuteButton ----

MuteButton::MuteButton(bool muted, bool busy, int size, Action action, QWidget *parent)
    : ActionButton(parent), _muted(muted), _busy(busy), _size(size)
{
    setFixedSize(size, size);
    setAccessibleName(AppLocalizations::of().accessibleMute());
    setRippleEnabled(true);
    setRippleColor(QColor(0, 0, 0, 50));
    setState(muted, busy, std::move(action));
}

void MuteButton::setState(bool muted, bool busy, Action action)
{
    // Comparing the fill before and after the change means a change that keeps the same colour
    // causes no repaint.
    const QColor before = fillColor();
    _muted = muted;
    _busy = busy;
    // While busy the button has no action.
    setAction(busy ? Action() : std::move(action));
    if (fillColor() != before) {
        update();
    }
}

QColor MuteButton::fillColor() const
{
    if (_busy || !isEnabled()) {
        return KitStyle::disabledFill();
    }
    // When not busy and enabled: amber if muted, the primary-container colour if not.
    return _muted ? KitStyle::amber() : Theme::primaryContainer();
}

void MuteButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // For size 48 the corner radius is 8 and the icon inset is 48 × 0.14 = 6.72 px on each side.
    const qreal radius = _size / 6.0;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    p.fillPath(shape, fillColor());
    paintRipple(p, shape);
    const qreal inset = _size * 0.14;
    const QRectF iconRect = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // When enabled the icon keeps its own colours; when disabled it is tinted with the disabled
    // foreground.
    if (isEnabled()) {
        SvgPainter::paint(p, icons::muteOn(), iconRect);
    } else {
        SvgPainter::paint(p, icons::muteOn(), iconRect, KitStyle::disabledForeground());
    }
}

// ---- AntennaButton ----

AntennaButton::AntennaButton(const QString &text, QSize size, bool selected, bool rotated, Action action,
                             QWidget *parent)
    : ActionButton(parent), _selected(selected), _rotated(rotated)
{
    setText(text);
    setFixedSize(size);
    setRippleEnabled(true);
    setRippleColor(QColor(0, 0, 0, 45));
    setAction(std::move(action));
}

void AntennaButton::setSelected(bool selected)
{
    if (selected == _selected) {
        return;
    }
    _selected = selected;
    update();
}

QColor AntennaButton::fillColor() const
{
    if (!isEnabled()) {
        return KitStyle::disabledFill();
    }
    return _selected ? Theme::primaryContainer() : KitStyle::lightGrey();
}

QColor AntennaButton::textColor() const
{
    if (!isEnabled()) {
        return KitStyle::disabledForeground();
    }
    return _selected ? Theme::onPrimaryContainer() : KitStyle::darkTeal();
}

void AntennaButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kAntennaRadius, kAntennaRadius);
    p.fillPath(shape, fillColor());
    paintRipple(p, shape);
    p.setFont(KitStyle::font(kAntennaFontSize));
    p.setPen(textColor());
    // The painter turns about the widget's centre and the text box swaps width and height. A 27 ×
    // 120 button therefore lays its text out on a 120 × 27 box that reads from top to bottom.
    if (_rotated) {
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(90);
        const QRectF box(-height() / 2.0, -width() / 2.0, height(), width());
        p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
    } else {
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
}

// ---- CommonWidgets ----

AddressLabel *CommonWidgets::buildAddressLabel(const QString &text, int width, int height, const QColor &background,
                                               QWidget *parent)
{
    return new AddressLabel(text, width, height, background, parent);
}

ColorBackgroundLabel *CommonWidgets::buildColorBgLabel(int width, const std::optional<QString> &text,
                                                       const QColor &color, QWidget *parent)
{
    return new ColorBackgroundLabel(width, text, color, parent);
}

MuteButton *CommonWidgets::buildMuteButton(QWidget *parent, bool muted, bool busy, int size,
                                           ActionButton::Action action)
{
    return new MuteButton(muted, busy, size, std::move(action), parent);
}

AntennaButton *CommonWidgets::buildAntennaButton(QWidget *parent, const QString &text, QSize size, bool selected,
                                                 ActionButton::Action action)
{
    // Plain antenna buttons are never rotated.
    return new AntennaButton(text, size, selected, false, std::move(action), parent);
}

AntennaButton *CommonWidgets::buildRotate90AntennaButton(QWidget *parent, bool selected, ActionButton::Action action)
{
    // The turned button's size and text are fixed; only its selection and its action vary.
    return new AntennaButton(AppLocalizations::of().antennaDiversity(), QSize(27, 120), selected, true,
                             std::move(action), parent);
}

AntennaGroup *CommonWidgets::buildVerticalAntennaGroupForModel8(int address, std::weak_ptr<ChannelState> channelState,
                                                                QWidget *parent)
{
    return new AntennaGroup(address, std::move(channelState), parent);
}

// ---- AntennaGroup ----

AntennaGroup::AntennaGroup(int address, std::weak_ptr<ChannelState> channelState, QWidget *parent)
    : QWidget(parent), _address(address)
{
    // Without a channel state the buttons keep an action that does nothing: they are shown as
    // usual ("Diversity" highlighted), not greyed as disabled controls are.
    auto choose = [channelState](VokraAntenna antenna) -> ActionButton::Action {
        // Each action locks the weak reference only when tapped, so a channel state destroyed
        // after the group was built makes the tap do nothing instead of touching a freed object.
        return [weak = channelState, antenna] {
            if (const auto n = weak.lock()) {
                n->setAntenna(antenna);
            }
        };
    };
    // All three buttons start unselected, and _sync sets the highlight.
    _a = CommonWidgets::buildAntennaButton(this, AppLocalizations::of().antennaA(), QSize(27, 27), false,
                                           choose(VokraAntenna::a));
    _diversity = CommonWidgets::buildRotate90AntennaButton(this, false, choose(VokraAntenna::phase));
    _b = CommonWidgets::buildAntennaButton(this, AppLocalizations::of().antennaB(), QSize(27, 27), false,
                                           choose(VokraAntenna::b));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_a);
    column->addSpacing(4);
    column->addWidget(_diversity);
    column->addSpacing(4);
    column->addWidget(_b);
    column->addSpacing(20);

    // _sync, the binding's callback, dereferences all three buttons, so the binding receives the
    // state only after they exist.
    _binding.bind(channelState);
}

void AntennaGroup::_sync()
{
    const auto notifier = _binding.lock();
    // Without a live state the choice falls back to phase, the "Diversity" button; either way
    // exactly one of the three buttons is selected.
    const VokraAntenna antenna = notifier ? notifier->antenna : VokraAntenna::phase;
    _a->setSelected(antenna == VokraAntenna::a);
    _diversity->setSelected(antenna == VokraAntenna::phase);
    _b->setSelected(antenna == VokraAntenna::b);
}

QList<PopupMenuItem> CommonWidgets::createPopupMenuItems(const QStringList &items, int selected)
{
    QList<PopupMenuItem> entries;
    entries.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        // Values start at 1, so neither 0 nor -1 ever names an entry.
        const int value = i + 1;
        QString text = items.at(i);
        // For example, {"Low", "High"} with selected 2 gives (1, blank + "Low") and (2, mark +
        // "High"). A selected value outside 1..n gives every entry the blank, and -1 leaves the
        // texts unchanged.
        if (selected != -1) {
            text.prepend(value == selected ? kSelectedPrefix : kUnselectedPrefix);
        }
        entries.append({value, text});
    }
    return entries;
}

void CommonWidgets::fillPopupMenu(QMenu *menu, const QList<PopupMenuItem> &items)
{
    // The shared style, the white palette and the bold 16 font apply to the whole menu; the menu
    // gets the same font the style draws with.
    menu->setStyle(popupMenuStyle());
    QPalette palette = menu->palette();
    palette.setColor(QPalette::Window, Qt::white);
    menu->setPalette(palette);
    menu->setFont(PopupMenuStyle::itemFont());
    for (const PopupMenuItem &item : items) {
        QAction *action = menu->addAction(item.text);
        // The value is carried in the action's data, which the show functions read back with
        // toInt.
        action->setData(item.value);
    }
}

QPoint CommonWidgets::popupPositionUnder(const QWidget *anchor)
{
    // The anchor's bottom-left corner in its own coordinates, mapped to screen coordinates.
    return anchor->mapToGlobal(QPoint(0, anchor->height()));
}

namespace {
// Runs a menu at a position and waits: the entry chosen, also when a screen reader or UI
// automation triggers it through the accessibility bus (which triggers the entry's action
// without ending the menu's loop: the menu is closed here then).
QAction *execMenu(QMenu &menu, const QPoint &globalPos)
{
    // A QPointer, so an action deleted before exec returns reads as null instead of dangling.
    QPointer<QAction> triggered;
    // The connection's context is the menu, so the connection ends with the menu. Capturing the
    // locals by reference works because exec does not return until the menu has closed.
    QObject::connect(&menu, &QMenu::triggered, &menu, [&triggered, &menu](QAction *action) {
        triggered = action;
        menu.close();
    });
    QAction *chosen = menu.exec(globalPos);
    // exec's own result comes first; the action recorded through triggered covers the closes where
    // exec returns null.
    return chosen ? chosen : triggered.data();
}
} // namespace

std::optional<int> CommonWidgets::showMenuUnder(QWidget *anchor, const QList<PopupMenuItem> &items,
                                                const QString &accessibleName)
{
    // The menu lives on the stack, parented to the anchor, and is destroyed with its actions when
    // the function returns, after the value has been read.
    QMenu menu(anchor);
    menu.setObjectName(QStringLiteral("popupMenu"));
    menu.setAccessibleName(accessibleName);
    fillPopupMenu(&menu, items);
    QAction *chosen = execMenu(menu, popupPositionUnder(anchor));
    // Dismissing the menu, for instance with Escape or a click outside it, gives no value.
    if (!chosen) {
        return std::nullopt;
    }
    return chosen->data().toInt();
}

std::optional<int> CommonWidgets::showPopupMenu(QWidget *parent, const QPoint &globalPos, const QStringList &items,
                                                int selected)
{
    // Works as showMenuUnder does, but at a given position and with neither an accessible name nor
    // an object name.
    QMenu menu(parent);
    fillPopupMenu(&menu, createPopupMenuItems(items, selected));
    QAction *chosen = execMenu(menu, globalPos);
    if (!chosen) {
        return std::nullopt;
    }
    return chosen->data().toInt();
}

} // namespace airdeck
