/*
 * Implements the "Name" group: a frameless, centred line editor capped at kMaxLength characters
 * inside a titled group. sync() reads the name from the bound state and rewrites the editor only
 * when the name or the busy flag has changed since the last write; each rewrite also resets the
 * last known name. An event filter commits on focus loss or on Return/Enter. _commit asks
 * ctrlNameToCommit whether the text differs from the last known name; if it does, it records the
 * new name and starts the rename without waiting for it.
 */
#include "views/control/ctrl_name_group.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "state/channel_state.h"
#include "uikit/group_widget.h"
#include "uikit/kit_style.h"
#include "views/control/ctrl_rules.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

namespace airdeck {

namespace {
// Active and inactive text follow the busy flag, while disabled text always uses the disabled
// colour. A transparent base lets the group's background show through the frameless editor.
void applyEditorLook(QLineEdit *editor, bool busy)
{
    QPalette pal = editor->palette();
    const QColor color = busy ? ctrl_style::disabledText() : ctrl_style::text();
    pal.setColor(QPalette::Active, QPalette::Text, color);
    pal.setColor(QPalette::Inactive, QPalette::Text, color);
    pal.setColor(QPalette::Disabled, QPalette::Text, ctrl_style::disabledText());
    pal.setColor(QPalette::Base, Qt::transparent);
    editor->setPalette(pal);
}
} // namespace

CtrlNameGroup::CtrlNameGroup(QWidget *parent) : CtrlChannelView(parent)
{
    _editor = new QLineEdit(this);
    _editor->setObjectName(QStringLiteral("ctrlNameEditor"));
    _editor->setAccessibleName(AppLocalizations::of().accessibleChannelNameEditor());
    _editor->setMaxLength(kMaxLength);
    _editor->setAlignment(Qt::AlignCenter);
    _editor->setFrame(false);
    _editor->setFont(KitStyle::font(20, QFont::Medium));
    applyEditorLook(_editor, false);
    // The filter lets this view see the editor's focus-out and key events before the editor
    // handles them.
    _editor->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ctrl_style::group(AppLocalizations::of().titleName(), _editor, this));
}

void CtrlNameGroup::sync()
{
    const auto s = state();
    const QString name = s ? s->name : QString();
    // Both optionals start empty, so the first sync always writes. While the name and the busy
    // flag stay the same, text the user is typing is left alone.
    if (_shownName == name && _shownBusy == isBusy()) {
        return;
    }
    // A redraw of the group: the editor shows the name, which becomes the last known name.
    _shownName = name;
    // Commits are compared against what the editor was last given, so an untouched editor never
    // triggers a rename.
    _lastKnownName = name;
    _editor->setText(name);
    if (_shownBusy != isBusy()) {
        _shownBusy = isBusy();
        applyEditorLook(_editor, isBusy());
        _editor->setEnabled(!isBusy());
    }
}

bool CtrlNameGroup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _editor) {
        if (event->type() == QEvent::FocusOut) {
            // Focus-out is not consumed; it still reaches the base filter and the editor.
            _commit();
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                _commit();
                // Enter is consumed, so the editor itself never receives it.
                return true;
            }
        }
    }
    return CtrlChannelView::eventFilter(watched, event);
}

void CtrlNameGroup::_commit()
{
    const auto s = state();
    // With no state, or while busy, nothing is sent and the typed text stays until the next
    // rewrite.
    if (!s || isBusy()) {
        return;
    }
    const std::optional<QString> name = ctrlNameToCommit(_editor->text(), _lastKnownName);
    if (!name) {
        return;
    }
    // Recording the name before sending means a focus-out that follows an Enter with the same text
    // finds no difference and does not rename twice.
    _lastKnownName = *name;
    launchDetached(s->rename(*name), "rename");
}

} // namespace airdeck
