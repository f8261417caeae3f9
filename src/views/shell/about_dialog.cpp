/*
 * Builds a frameless, modal, fixed-size About dialog that paints its own rounded background. It
 * holds a close button, a logo box, the application name and version, a licences text button, and
 * a footer whose stacked widget swaps between the rights notice and the credits line. show()
 * creates the dialog, centres it over the parent's window and opens it; the dialog deletes itself
 * on close. The footer's event filter drives a single-shot timer: entering the footer starts it,
 * its timeout shows the credits, and leaving the footer stops it and restores the notice.
 * _setCredits switches the page and emits creditsChanged only when the state actually changes.
 */
#include "views/shell/about_dialog.h"

#include "l10n/app_localizations.h"
#include "platform/log.h"
#include "uikit/button_factory.h"
#include "uikit/circular_button.h"
#include "uikit/dialog_fit.h"
#include "uikit/icons.h"
#include "uikit/kit_style.h"
#include "uikit/svg_painter.h"
#include "views/shell/application.h"
#include "views/shell/licenses_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace airdeck {

namespace {
// Corner radius of the painted outline; with a translucent window, the area outside these corners
// stays see-through.
constexpr qreal kRadius = 16.0;
constexpr int kLogoBox = 80;
const QColor kDialogBackground = QColor::fromRgba(0xFF2B3133);

// The logger is a function-local static, created on the first call and shared by later calls.
const Logger &log()
{
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.about"));
    return l;
}

// The title-bar logo in an 80 × 80 black box with rounded corners.
class LogoBox : public QWidget {
public:
    explicit LogoBox(QWidget *parent) : QWidget(parent) { setFixedSize(kLogoBox, kLogoBox); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        // The logo is drawn inset by 8 on each side, so in the 80 × 80 box it fills a 64 × 64 area
        // (80 − 16).
        p.drawRoundedRect(QRectF(rect()), 12, 12);
        SvgPainter::paint(p, icons::logo(), QRectF(rect()).adjusted(8, 8, -8, -8));
    }
};

// Sets the text colour through the palette's WindowText role rather than a style sheet, with the
// font taken from KitStyle.
QLabel *makeLabel(const QString &text, qreal size, QFont::Weight weight, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(KitStyle::font(size, weight));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}
} // namespace

AboutDialog::AboutDialog(const QString &versionText, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), _versionText(versionText)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(applicationName());
    // Needed for the rounded shape: paintEvent fills only the rounded rectangle, and the pixels
    // outside it stay transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    setFixedSize(kMaxWidth, kMaxHeight);
    KitStyle::setFill(this, kDialogBackground);
    // No frame: a drag anywhere but on its buttons moves it.
    WindowMover::install(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 10, 10, 10);
    column->setSpacing(0);

    auto *top = new QHBoxLayout();
    top->addStretch(1);
    // The close button rejects the dialog; a dialog opened through show() carries
    // WA_DeleteOnClose, so closing it this way also deletes it.
    auto *close = new CircularButton([this] { reject(); }, this);
    close->setObjectName(QStringLiteral("aboutCloseButton"));
    top->addWidget(close);
    column->addLayout(top);

    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 16, 0);
    row->setSpacing(16);
    auto *logo = new LogoBox(this);
    logo->setObjectName(QStringLiteral("aboutLogo"));
    row->addWidget(logo, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addStretch(1);
    auto *name = makeLabel(applicationName(), 22, QFont::Bold, Application::onSurface(), this);
    name->setObjectName(QStringLiteral("aboutAppName"));
    name->setAlignment(Qt::AlignRight);
    // The name and the version end where the licences link's text ends (the link is a text
    // button with its own padding).
    name->setContentsMargins(0, 0, KitButton::horizontalPadding(), 0);
    texts->addWidget(name);
    auto *version = makeLabel(versionText, 12, QFont::Light, Application::onSurface(), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setAlignment(Qt::AlignRight);
    version->setContentsMargins(0, 0, KitButton::horizontalPadding(), 0);
    // Reserves one text line of height, so the layout keeps the version row even when the version
    // text is empty.
    version->setMinimumHeight(version->fontMetrics().height());
    texts->addWidget(version);
    texts->addSpacing(6);
    auto *licenses =
        ButtonFactory::buildTextButton(this, AppLocalizations::of().btnViewLicenses(), 8, [this] { openLicenses(); });
    licenses->setObjectName(QStringLiteral("aboutLicensesButton"));
    texts->addWidget(licenses, 0, Qt::AlignRight);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    column->addLayout(row, 1);

    // The footer: the rights notice, or the credits line while the credits flag is set.
    _footer = new QWidget(this);
    _footer->setObjectName(QStringLiteral("aboutFooter"));
    auto *footerLayout = new QVBoxLayout(_footer);
    footerLayout->setContentsMargins(0, 6, 12, 4);
    // Page order matters: rights is added first (index 0) and credits second (index 1), and
    // _setCredits picks the page by these indices.
    _footerLines = new QStackedWidget(_footer);
    auto *rights = makeLabel(rightsNotice(), 10, QFont::Normal, Application::secondary(), _footerLines);
    rights->setObjectName(QStringLiteral("aboutRights"));
    rights->setAlignment(Qt::AlignCenter);
    auto *credits = makeLabel(creditsLine(), 10, QFont::Normal, Application::primary(), _footerLines);
    credits->setObjectName(QStringLiteral("aboutCredits"));
    credits->setAlignment(Qt::AlignCenter);
    _footerLines->addWidget(rights);
    _footerLines->addWidget(credits);
    footerLayout->addWidget(_footerLines);
    column->addWidget(_footer);
    // The dialog watches the footer's Enter and Leave events in eventFilter to run the credits
    // timer.
    _footer->installEventFilter(this);

    _hoverTimer.setSingleShot(true);
    _hoverTimer.setInterval(kCreditsDelayMs);
    // On timeout after the pointer has rested on the footer, the credits replace the notice.
    connect(&_hoverTimer, &QTimer::timeout, this, [this] { _setCredits(true); });
}

AboutDialog::~AboutDialog()
{
    _hoverTimer.stop();
}

AboutDialog *AboutDialog::show(QWidget *parent, const QString &versionText)
{
    log().i(QStringLiteral("about dialog opened"));
    // The dialog is parented to the top-level window rather than the given widget; with a null
    // parent it has no parent, and the centring below is skipped.
    auto *dialog = new AboutDialog(versionText, parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Centred on the main window (a frameless dialog is not placed by the window manager).
    if (QWidget *window = dialog->parentWidget()) {
        // For example, a 1200 × 800 window at (100, 50) has centre (700, 450); subtracting half of
        // 390 × 210 gives (505, 345).
        dialog->move(window->geometry().center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    // open() shows the dialog window-modal and returns at once, unlike exec().
    dialog->open();
    return dialog;
}

QString AboutDialog::applicationName()
{
    // Read from the catalogue on each call, so the text follows the current locale.
    return AppLocalizations::of().appName();
}

QString AboutDialog::rightsNotice()
{
    return AppLocalizations::of().aboutRights();
}

QString AboutDialog::creditsLine()
{
    return AppLocalizations::of().aboutCredits();
}

void AboutDialog::openLicenses()
{
    LicensesPage::open(this, applicationName(), _versionText);
}

void AboutDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 28), 1));
    p.setBrush(kDialogBackground);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it is not clipped at the
    // widget edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

bool AboutDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _footer) {
        if (event->type() == QEvent::Enter) {
            _hoverTimer.stop();
            // Each Enter restarts the full delay, so repeated entries never shorten it.
            _hoverTimer.start();
        } else if (event->type() == QEvent::Leave) {
            _hoverTimer.stop();
            // Leaving cancels any pending timeout and puts the rights notice back.
            _setCredits(false);
        }
    }
    // Events pass on to the base class and are never consumed, so the footer still receives them.
    return QDialog::eventFilter(watched, event);
}

void AboutDialog::_setCredits(bool shown)
{
    // A repeated state is ignored, so leaving a footer that shows no credits emits nothing.
    if (shown == _credits) {
        return;
    }
    _credits = shown;
    _footerLines->setCurrentIndex(shown ? 1 : 0);
    Q_EMIT creditsChanged(shown);
}

} // namespace airdeck
