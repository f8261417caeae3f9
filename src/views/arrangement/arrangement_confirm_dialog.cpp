/*
 * Builds a modal question dialog with a title, a wrapped message and a right-aligned row of
 * buttons, one for each Choice. Each button's action stores its choice's value in _answer and
 * accepts the dialog, so ask() returns that value once exec() ends, and any other way out leaves
 * _answer empty. A choice with a valid colour gets the local painted text button, and the others
 * come from the kit's text-button factory. The dialog paints its own dark background.
 */
#include "views/arrangement/arrangement_confirm_dialog.h"

#include "uikit/button_factory.h"
#include "uikit/kit_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

namespace airdeck {

namespace {
// This fill is used twice: it is handed to KitStyle::setFill in the constructor and painted again
// in paintEvent.
const QColor kDialogBackground = QColor::fromRgba(0xFF2B3133);

// A text button in a colour of its own (the red "Delete").
class ColoredTextButton : public ActionButton, public DrawsText {
public:
    ColoredTextButton(const QString &text, const QColor &color, Action action, QWidget *parent)
        : ActionButton(parent), _color(color)
    {
        setText(text);
        setAccessibleName(text);
        setAction(std::move(action));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

    // When the button is disabled, its own colour gives way to the kit's disabled foreground, both
    // in painting and in drawnTexts.
    QColor textColor() const { return isEnabled() ? _color : KitStyle::disabledForeground(); }
    // Reports the text and its current colour through DrawsText, with an invalid colour in the
    // third place.
    QList<DrawnText> drawnTexts() const override { return {{text(), textColor(), QColor()}}; }

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(KitStyle::font(14, QFont::Medium));
        // The width is the text advance in the same 14-point medium font paintEvent uses, rounded
        // up, plus 24 of padding, and the height is fixed. For example, an advance of 40.3 gives
        // 41 + 24 = 65 by 36.
        return QSize(qCeil(fm.horizontalAdvance(text())) + 24, 36);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // On hover, a translucent wash (alpha 30 of 255) of the button's own colour fills a rect
        // with corners of radius 6 behind the text.
        if (isHovered()) {
            QColor hover = _color;
            hover.setAlpha(30);
            p.setPen(Qt::NoPen);
            p.setBrush(hover);
            p.drawRoundedRect(rect(), 6, 6);
        }
        p.setPen(textColor());
        p.setFont(KitStyle::font(14, QFont::Medium));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QColor _color;
};
} // namespace

ArrangementConfirmDialog::ArrangementConfirmDialog(const QString &title, const QString &message,
                                                   const QList<Choice> &choices, QWidget *parent)
    : QDialog(parent), _title(title), _message(message)
{
    setObjectName(QStringLiteral("confirmDialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(true);
    setMinimumWidth(380);
    KitStyle::setFill(this, kDialogBackground);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 14);
    column->setSpacing(16);

    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("confirmTitle"));
    titleLabel->setFont(KitStyle::font(22));
    column->addWidget(titleLabel);

    auto *messageLabel = new QLabel(message, this);
    messageLabel->setObjectName(QStringLiteral("confirmMessage"));
    messageLabel->setFont(KitStyle::font(16));
    messageLabel->setWordWrap(true);
    column->addWidget(messageLabel);

    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    // The stretch comes before the buttons, so they sit against the right edge.
    row->addStretch(1);
    int index = 0;
    for (const Choice &choice : choices) {
        const int value = choice.value;
        // The value is captured by copy. Setting _answer before accept() is what lets ask() tell a
        // press from Escape or a closed window, which reject and leave it empty.
        auto action = [this, value] {
            _answer = value;
            accept();
        };
        ActionButton *button = nullptr;
        if (choice.color.isValid()) {
            button = new ColoredTextButton(choice.text, choice.color, action, this);
        } else {
            button = ButtonFactory::buildTextButton(this, choice.text, 14, action);
        }
        // The names confirmButton0, confirmButton1, … follow the order of the choices.
        button->setObjectName(QStringLiteral("confirmButton%1").arg(index++));
        row->addWidget(button);
    }
    column->addLayout(row);
}

std::optional<int> ArrangementConfirmDialog::ask(QWidget *parent, const QString &title, const QString &message,
                                                 const QList<Choice> &choices)
{
    ArrangementConfirmDialog dialog(title, message, choices, parent);
    // The exec() result is ignored, and only the stored answer is returned. The dialog lives on
    // the stack and is destroyed on return.
    dialog.exec();
    return dialog.answer();
}

void ArrangementConfirmDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kDialogBackground);
}

} // namespace airdeck
