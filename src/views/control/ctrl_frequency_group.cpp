/*
 * Builds the frequency group and keeps its editor, range label and arrow buttons in step with the
 * bound channel state. sync compares the frequency and the range in whole kHz with what is shown
 * and rewrites only what changed, and it swaps the arrow actions when the busy flag flips. The
 * event filter turns a focus loss or Enter into _commit. _commit hands the typed text to
 * ctrlCommitFrequency and then does nothing, restores the current value with a warning, or sets
 * the new frequency.
 */
#include "views/control/ctrl_frequency_group.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "protocol/receiver_texts.h"
#include "state/change_origin.h"
#include "state/channel_state.h"
#include "uikit/autodismiss_dialog.h"
#include "uikit/floating_action_button.h"
#include "uikit/group_widget.h"
#include "uikit/kit_style.h"
#include "views/control/ctrl_rules.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <utility>

namespace airdeck {

namespace {
void applyEditorLook(QLineEdit *editor)
{
    // The text stays white whether or not the editor has focus and turns grey only when it is
    // disabled. The transparent base lets the group's background show through the frameless
    // editor.
    QPalette pal = editor->palette();
    pal.setColor(QPalette::Active, QPalette::Text, ctrl_style::text());
    pal.setColor(QPalette::Inactive, QPalette::Text, ctrl_style::text());
    pal.setColor(QPalette::Disabled, QPalette::Text, ctrl_style::disabledText());
    pal.setColor(QPalette::Base, Qt::transparent);
    editor->setPalette(pal);
}
} // namespace

CtrlFrequencyGroup::CtrlFrequencyGroup(QWidget *parent) : CtrlChannelView(parent)
{
    const AppLocalizations &l10n = AppLocalizations::of();
    auto *content = new QWidget(this);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(0);
    _editor = new QLineEdit(content);
    _editor->setObjectName(QStringLiteral("ctrlFrequencyEditor"));
    _editor->setAccessibleName(l10n.accessibleFrequencyEditor());
    // The length cap and the anchored validator limit typed input, so _commit receives only text
    // that matches the frequency pattern.
    _editor->setMaxLength(kCtrlFrequencyMaxLength);
    _editor->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(ctrlFrequencyInputPattern())), _editor));
    _editor->setAlignment(Qt::AlignCenter);
    _editor->setFrame(false);
    _editor->setFont(KitStyle::monoFont(32, QFont::Bold));
    applyEditorLook(_editor);
    // The group watches the editor's events itself to catch focus loss and Enter; see eventFilter.
    _editor->installEventFilter(this);
    texts->addWidget(_editor);
    _range = ctrl_style::label(QString(), 13, QFont::Normal, KitStyle::messageGrey(), content);
    _range->setObjectName(QStringLiteral("ctrlFrequencyRange"));
    _range->setAlignment(Qt::AlignCenter);
    texts->addWidget(_range);
    row->addLayout(texts, 1);

    auto *buttons = new QVBoxLayout();
    buttons->setSpacing(4);
    _up = ctrl_style::arrowButton(true, l10n.accessibleFrequencyUp(), QStringLiteral("ctrlFrequencyUp"), content);
    _down =
        ctrl_style::arrowButton(false, l10n.accessibleFrequencyDown(), QStringLiteral("ctrlFrequencyDown"), content);
    buttons->addWidget(_up);
    buttons->addWidget(_down);
    row->addLayout(buttons);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ctrl_style::group(l10n.titleFrequencyMhz(), content, this));
}

void CtrlFrequencyGroup::sync()
{
    const auto s = state();
    // Without a state the editor shows 0 and the range reads from 0 to 0.
    const double frequency = s ? s->frequency : 0.0;
    const qint64 kHz = ReceiverTexts::toKHz(frequency);
    // _shownKHz starts empty, so the first sync always writes the text and emits frequencyChanged,
    // even for the stateless 0.
    if (_shownKHz != kHz) {
        // A new frequency replaces whatever is being typed.
        _shownKHz = kHz;
        _editor->setText(ReceiverTexts::mhzText(frequency));
        Q_EMIT frequencyChanged(frequency);
    }
    const double start = s ? s->startFrequency : 0.0;
    const double end = s ? s->endFrequency : 0.0;
    const std::pair<qint64, qint64> range{ReceiverTexts::toKHz(start), ReceiverTexts::toKHz(end)};
    // The range is also compared in kHz, so the label is rewritten only when either end really
    // moves.
    if (_shownRange != range) {
        _shownRange = range;
        _range->setText(ctrlRangeText(start, end));
    }
    // _shownBusy starts empty, so the first sync installs the arrow actions. After that they are
    // rebuilt only on a busy change, because stateAction gives no action while busy.
    if (_shownBusy != isBusy()) {
        _shownBusy = isBusy();
        if (isBusy()) {
            // An entry being typed is dropped, not sent, when the editor is disabled.
            _editor->setText(ReceiverTexts::mhzText(frequency));
        }
        _editor->setEnabled(!isBusy());
        _up->setAction(stateAction([](ChannelState &n) { launchDetached(n.frequencyUp(), "frequencyUp"); }));
        _down->setAction(stateAction([](ChannelState &n) { launchDetached(n.frequencyDown(), "frequencyDown"); }));
    }
}

bool CtrlFrequencyGroup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _editor) {
        if (event->type() == QEvent::FocusOut) {
            _commit();
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // Enter is consumed so the editor never sees it. FocusOut is passed on so the editor
            // still loses focus normally.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                _commit();
                return true;
            }
        }
    }
    return CtrlChannelView::eventFilter(watched, event);
}

void CtrlFrequencyGroup::_commit()
{
    const auto s = state();
    // _committing blocks re-entry: the warning from _revertEditorFrequency takes the focus, which
    // raises a FocusOut on the editor mid-commit. The busy check means a focus loss after sync
    // disabled the editor sends nothing.
    if (!s || _committing || isBusy()) {
        return;
    }
    _committing = true;
    const CtrlFrequencyCommit commit =
        ctrlCommitFrequency(_editor->text(), s->frequency, s->startFrequency, s->endFrequency);
    switch (commit.kind) {
    case CtrlFrequencyCommit::Kind::nothing:
        break;
    case CtrlFrequencyCommit::Kind::outOfRange:
        _revertEditorFrequency(s->frequency);
        break;
    case CtrlFrequencyCommit::Kind::set: {
        // The commit carries whole kHz; for example, 433075 kHz becomes 433.075 MHz.
        const double mhz = double(commit.kHz) / 1000.0;
        // When the entry was moved onto the grid, the editor shows the value actually sent instead
        // of what was typed.
        if (commit.snapped) {
            _editor->setText(ReceiverTexts::mhzText(mhz));
        }
        // The origin is held through the setFrequency call below.
        ChangeOrigin by(QStringLiteral("control dialog"));
        launchDetached(s->setFrequency(mhz), "setFrequency");
        break;
    }
    }
    _committing = false;
}

void CtrlFrequencyGroup::_revertEditorFrequency(double mhz)
{
    // The editor first, then the warning (which takes the focus).
    _editor->setText(ReceiverTexts::mhzText(mhz));
    AutoDismissDialog::showWarning(this, AppLocalizations::of().msgOutOfRange());
}

} // namespace airdeck
