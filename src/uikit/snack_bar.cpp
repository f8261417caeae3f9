/*
 * Shows one transient message bar at a time over the bottom of a window. The static entry points
 * go through _showMessage, which checks a process-wide flag, creates a bar as a child of the
 * context's top-level window, and schedules both the flag's reset and the bar's deletion after the
 * display time. The bar paints its own rounded fill and lays out a wrapping label and a close
 * button in a row. It watches its window's resize events to stay pinned to the bottom edge, with a
 * margin on each side.
 */
#include "uikit/snack_bar.h"

#include "platform/log.h"
#include "uikit/accessibility.h"
#include "uikit/circular_button.h"
#include "uikit/kit_style.h"
#include "uikit/theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace airdeck {

namespace {
const Logger &log()
{
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.uikit"));
    return l;
}

// The process-wide flag and the bar on screen; touched only on the UI thread.
bool gShowing = false;
// A QPointer clears itself when the bar is destroyed, by the close button or by the timer, so
// current() returns null instead of a dangling pointer.
QPointer<SnackBar> gCurrent;

constexpr qreal kRadius = 4.0;
} // namespace

bool SnackBar::showMessage(QWidget *context, const QString &text, int milliseconds)
{
    return _showMessage(context, text, milliseconds, KitStyle::messageGrey());
}

bool SnackBar::showWarning(QWidget *context, const QString &text, int milliseconds)
{
    return _showMessage(context, text, milliseconds, KitStyle::amber());
}

bool SnackBar::isShowing()
{
    return gShowing;
}

SnackBar *SnackBar::current()
{
    return gCurrent.data();
}

bool SnackBar::_showMessage(QWidget *context, const QString &text, int milliseconds, const QColor &color)
{
    // The flag decides, not gCurrent. A bar closed early still blocks new messages until the
    // application-owned timer clears the flag.
    if (gShowing) {
        log().d(QStringLiteral("message dropped while another shows: %1").arg(text));
        return false;
    }
    // The bar becomes a child of the top-level window rather than of context, so it overlays the
    // whole window.
    QWidget *window = context ? context->window() : nullptr;
    if (!window) {
        log().w(QStringLiteral("message without a window: %1").arg(text));
        return false;
    }
    // A negative time clamps to 0 below, so both timers fire on the next event-loop pass.
    gShowing = true;
    // The flag clears after the message's own time, whether or not the bar was closed earlier.
    QTimer::singleShot(qMax(0, milliseconds), QCoreApplication::instance(), [] { gShowing = false; });

    auto *bar = new SnackBar(window, text, color);
    gCurrent = bar;
    bar->show();
    bar->raise();
    Accessibility::announceAlert(bar);
    // The timer has bar as its context, so if the close button already deleted the bar, this call
    // is dropped with it.
    QTimer::singleShot(qMax(0, milliseconds), bar, [bar] { bar->deleteLater(); });
    return true;
}

SnackBar::SnackBar(QWidget *window, const QString &text, const QColor &background)
    : QWidget(window), _background(background)
{
    setObjectName(QStringLiteral("xoSnackBar"));
    // Keeps the corners outside the rounded rectangle drawn in paintEvent see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // An alert message named by its text for screen readers; showing it announces it.
    Accessibility::install();
    setAccessibleName(text);
    KitStyle::setFill(this, background);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 10, 10);
    row->setSpacing(12);
    _label = new QLabel(text, this);
    _label->setObjectName(QStringLiteral("xoSnackBarText"));
    _label->setFont(KitStyle::font(kFontSize, QFont::Bold));
    _label->setWordWrap(true);
    QPalette pal = _label->palette();
    pal.setColor(QPalette::WindowText, Theme::surface());
    _label->setPalette(pal);
    row->addWidget(_label, 1);
    // Closing deletes only the bar; gShowing stays true until its own timer fires.
    auto *close = new CircularButton([this] { deleteLater(); }, this);
    close->setObjectName(QStringLiteral("xoSnackBarClose"));
    row->addWidget(close, 0, Qt::AlignVCenter);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 140));
    setGraphicsEffect(shadow);

    // The filter makes every resize of the window re-run _place. eventFilter compares against
    // parentWidget, which is this same window.
    window->installEventFilter(this);
    _place();
}

QString SnackBar::text() const
{
    return _label->text();
}

void SnackBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_background);
    p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        _place();
    }
    // Passes the event on, so the resize still reaches the window itself.
    return QWidget::eventFilter(watched, event);
}

void SnackBar::_place()
{
    QWidget *window = parentWidget();
    if (!window) {
        return;
    }
    // For example, an 800-wide window with kMargin 15 gives 770. A window narrower than 30 clamps
    // to 0.
    const int w = qMax(0, window->width() - 2 * kMargin);
    // heightForWidth gives the wrapped label's needed height. It returns -1 when unsupported, so
    // the size hint's height acts as the floor.
    const int h = qMax(heightForWidth(w), sizeHint().height());
    // For example, with a window 600 high and h 60, y is 600 - 15 - 60 = 525.
    setGeometry(kMargin, window->height() - kMargin - h, w, h);
}

} // namespace airdeck
