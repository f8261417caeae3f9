#include "uikit/autodismiss_dialog.h"
#include "uikit/dialog_fit.h"

#include "uikit/icons.h"
#include "uikit/kit_style.h"
#include "uikit/svg_painter.h"
#include "platform/log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {
constexpr qreal kRadius = 12.0;
constexpr int kIconSize = 40;
constexpr int kIconGap = 10;
constexpr qreal kMessageFontSize = 30.0;

const XoLogger &log()
{
    static const XoLogger l = XoLog::getLogger(QStringLiteral("airdeck.uikit"));
    return l;
}

QColor foregroundFor(XoDialogStyle style)
{
    return style == XoDialogStyle::error ? QColor(Qt::white) : QColor::fromRgba(0xFF191C1D);
}
} // namespace

XoAutoDismissDialog::XoAutoDismissDialog(const QString &message, int seconds, XoDialogStyle style, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), _message(message), _style(style)
{
    setObjectName(QStringLiteral("autoDismissDialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    _backgroundColor = backgroundFor(style);
    XoKitStyle::setFill(this, _backgroundColor);
    // No frame: a drag on it moves it.
    XoWindowMover::install(this);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 20, 28, 20);
    row->setSpacing(kIconGap);
    auto *icon = new XoSvgImage(XoIcons::info(), QSize(kIconSize, kIconSize), this, foregroundFor(style));
    icon->setObjectName(QStringLiteral("autoDismissIcon"));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto *text = new QLabel(message, this);
    text->setObjectName(QStringLiteral("autoDismissMessage"));
    text->setFont(XoKitStyle::font(kMessageFontSize));
    text->setWordWrap(false);
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, foregroundFor(style));
    text->setPalette(pal);
    row->addWidget(text, 1, Qt::AlignVCenter);

    _timer.setSingleShot(true);
    _timer.setInterval(qMax(0, seconds) * 1000);
    connect(&_timer, &QTimer::timeout, this, [this] { done(QDialog::Accepted); });
    _timer.start();
}

XoAutoDismissDialog::~XoAutoDismissDialog()
{
    _timer.stop();
}

XoAutoDismissDialog *XoAutoDismissDialog::showWarning(QWidget *context, const QString &message)
{
    log().i(QStringLiteral("warning: %1").arg(message));
    auto *dialog = new XoAutoDismissDialog(message, kWarningSeconds, XoDialogStyle::warning,
                                           context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

QColor XoAutoDismissDialog::backgroundFor(XoDialogStyle style)
{
    switch (style) {
    case XoDialogStyle::plain:
        return Qt::white;
    case XoDialogStyle::warning:
        return XoKitStyle::amber();
    case XoDialogStyle::error:
        return QColor::fromRgba(0xFFF44336);
    }
    return Qt::white;
}

void XoAutoDismissDialog::setStyle(XoDialogStyle style)
{
    if (style == _style) {
        return;
    }
    _style = style;
    _backgroundColor = backgroundFor(style);
    XoKitStyle::setFill(this, _backgroundColor);
    const QColor fg = foregroundFor(style);
    if (auto *icon = findChild<XoSvgImage *>(QStringLiteral("autoDismissIcon"))) {
        icon->setTint(fg);
    }
    if (auto *text = findChild<QLabel *>(QStringLiteral("autoDismissMessage"))) {
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, fg);
        text->setPalette(pal);
    }
    update();
}

void XoAutoDismissDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_backgroundColor);
    p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}
