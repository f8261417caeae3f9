/*
 * Builds a modal rename dialog: a title label, a length-limited line editor prefilled with the
 * current name, and Cancel/OK buttons whose handlers set _newName before closing. The static show
 * runs the dialog on the stack with exec and reads newName afterwards, so the result only means
 * something once exec has returned. Return in the editor takes the same path as OK, while Escape
 * or closing the window rejects and leaves _newName empty.
 */
#include "uikit/input_dialog.h"

#include "l10n/app_localizations.h"
#include "uikit/button_factory.h"
#include "uikit/kit_style.h"
#include "uikit/theme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace airdeck {

namespace {
const QColor kDialogBackground = QColor::fromRgba(0xFF2B3133);
// The editor's own margins, padding and cursor room around the hint text.
constexpr int kHintSlack = 20;
} // namespace

InputDialog::InputDialog(const QString &currentName, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("renameDialog"));
    setWindowTitle(AppLocalizations::of().renameTitle());
    setModal(true);
    setMinimumWidth(360);
    KitStyle::setFill(this, kDialogBackground);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 14);
    column->setSpacing(16);

    auto *title = new QLabel(AppLocalizations::of().renameTitle(), this);
    title->setObjectName(QStringLiteral("renameTitle"));
    title->setFont(KitStyle::font(22));
    column->addWidget(title);

    _editor = new QLineEdit(this);
    _editor->setObjectName(QStringLiteral("renameEditor"));
    _editor->setMaxLength(kMaxLength);
    // A current name longer than 20 characters is cut to its first 20.
    _editor->setText(currentName.left(kMaxLength));
    _editor->setPlaceholderText(AppLocalizations::of().renameHint());
    _editor->setFont(KitStyle::font(16));
    // Wide enough for the whole hint: the dialog grows rather than cutting it off.
    _editor->setMinimumWidth(QFontMetrics(_editor->font()).horizontalAdvance(AppLocalizations::of().renameHint()) +
                             kHintSlack);
    _editor->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: #E1E3E3; border: none;"
                                          " border-bottom: 1px solid #8A9293; padding: 6px 2px; }"
                                          "QLineEdit:focus { border-bottom: 2px solid #4DD9E6; }"));
    column->addWidget(_editor);

    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch(1);
    // The handlers capture this; the buttons are children of the dialog, so they cannot outlive
    // it.
    _cancel = ButtonFactory::buildTextButton(this, AppLocalizations::of().btnCancel(), 14, [this] { _onCancel(); });
    _cancel->setObjectName(QStringLiteral("renameCancelButton"));
    _ok = ButtonFactory::buildTextButton(this, AppLocalizations::of().btnOk(), 14, [this] { _onOk(); });
    _ok->setObjectName(QStringLiteral("renameOkButton"));
    row->addWidget(_cancel);
    row->addWidget(_ok);
    column->addLayout(row);

    // Enter in the editor means OK.
    connect(_editor, &QLineEdit::returnPressed, this, &InputDialog::_onOk);
    // Focus plus full selection lets typing replace the old name straight away.
    _editor->setFocus(Qt::OtherFocusReason);
    _editor->selectAll();
}

std::optional<QString> InputDialog::show(QWidget *parent, const QString &currentName)
{
    InputDialog dialog(currentName, parent);
    dialog.exec();
    return dialog.newName();
}

void InputDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kDialogBackground);
}

void InputDialog::_onOk()
{
    const QString text = _editor->text();
    // Only an empty editor counts as no name; a name of spaces alone is returned as typed.
    _newName = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    if (_newName) {
        accept();
    } else {
        reject();
    }
}

void InputDialog::_onCancel()
{
    // Cancel clears any earlier result, so newName reports nothing after it.
    _newName.reset();
    reject();
}

} // namespace airdeck
