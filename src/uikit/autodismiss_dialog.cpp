/*
 * Builds a frameless modal dialog that shows an icon and one line of text on a rounded, coloured
 * background, and closes it with Accepted when a single-shot timer fires. backgroundFor gives the
 * background colour and foregroundFor the icon and text colour. setStyle recomputes both and finds
 * the icon and the label again by the object names the constructor gave them. showWarning is the
 * fire-and-forget entry: it logs the message and opens a self-deleting warning dialog over the
 * caller's window.
 */
#include "uikit/autodismiss_dialog.h"
#include "uikit/dialog_fit.h"

#include "platform/log.h"
#include "uikit/icons.h"
#include "uikit/kit_style.h"
#include "uikit/svg_painter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace airdeck {

namespace {
constexpr qreal kRadius = 12.0;
constexpr int kIconSize = 40;
constexpr int kIconGap = 10;
constexpr qreal kMessageFontSize = 30.0;

const Logger &log()
{
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.uikit"));
    return l;
}

QColor foregroundFor(DialogStyle style)
{
    // Only the red error background gets white text; plain and warning use a dark foreground.
    return style == DialogStyle::error ? QColor(Qt::white) : QColor::fromRgba(0xFF191C1D);
}
} // namespace

AutoDismissDialog::AutoDismissDialog(const QString &message, int seconds, DialogStyle style, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), _message(message), _style(style)
{
    setObjectName(QStringLiteral("autoDismissDialog"));
    // With a translucent window background, only the rounded rectangle drawn in paintEvent is
    // visible, so the corners stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    _backgroundColor = backgroundFor(style);
    KitStyle::setFill(this, _backgroundColor);
    // No frame: a drag on it moves it.
    WindowMover::install(this);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 20, 28, 20);
    row->setSpacing(kIconGap);
    auto *icon = new SvgImage(icons::info(), QSize(kIconSize, kIconSize), this, foregroundFor(style));
    icon->setObjectName(QStringLiteral("autoDismissIcon"));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto *text = new QLabel(message, this);
    text->setObjectName(QStringLiteral("autoDismissMessage"));
    text->setFont(KitStyle::font(kMessageFontSize));
    text->setWordWrap(false);
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, foregroundFor(style));
    text->setPalette(pal);
    row->addWidget(text, 1, Qt::AlignVCenter);

    _timer.setSingleShot(true);
    // Negative seconds are clamped to 0; 3 seconds give an interval of 3000 ms.
    _timer.setInterval(qMax(0, seconds) * 1000);
    // done closes the dialog with Accepted whether or not the user has interacted with it.
    connect(&_timer, &QTimer::timeout, this, [this] { done(QDialog::Accepted); });
    _timer.start();
}

AutoDismissDialog::~AutoDismissDialog()
{
    _timer.stop();
}

AutoDismissDialog *AutoDismissDialog::showWarning(QWidget *context, const QString &message)
{
    log().i(QStringLiteral("warning: %1").arg(message));
    auto *dialog =
        new AutoDismissDialog(message, kWarningSeconds, DialogStyle::warning, context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open shows the dialog modally and returns at once, unlike exec, which would wait.
    dialog->open();
    return dialog;
}

QColor AutoDismissDialog::backgroundFor(DialogStyle style)
{
    switch (style) {
    case DialogStyle::plain:
        return Qt::white;
    case DialogStyle::warning:
        return KitStyle::amber();
    case DialogStyle::error:
        return QColor::fromRgba(0xFFF44336);
    }
    // Reached only for a value outside the three enumerators.
    return Qt::white;
}

void AutoDismissDialog::setStyle(DialogStyle style)
{
    if (style == _style) {
        return;
    }
    _style = style;
    _backgroundColor = backgroundFor(style);
    KitStyle::setFill(this, _backgroundColor);
    const QColor fg = foregroundFor(style);
    // The lookups rely on the object names set in the constructor; a child that is not found is
    // left unchanged.
    if (auto *icon = findChild<SvgImage *>(QStringLiteral("autoDismissIcon"))) {
        icon->setTint(fg);
    }
    if (auto *text = findChild<QLabel *>(QStringLiteral("autoDismissMessage"))) {
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, fg);
        text->setPalette(pal);
    }
    update();
}

void AutoDismissDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_backgroundColor);
    p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

} // namespace airdeck
