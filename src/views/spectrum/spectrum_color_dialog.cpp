/*
 * Lets the user choose the line colour of free or interference channels and keeps it across runs.
 * The dialog embeds a button-less colour picker; every change is written at once to the shared
 * observable colour, so anything following it sees the new colour live, and also kept for saving.
 * OK closes the dialog and then writes the kept value to the settings store under the key of that
 * kind. At start, loadSavedColors reads both keys in the background and applies only values that
 * fit a 32-bit ARGB colour.
 */
#include "views/spectrum/spectrum_color_dialog.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "platform/log.h"
#include "platform/settings_store.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "uikit/button_factory.h"
#include "uikit/snack_bar.h"
#include "views/spectrum/spectrum_rules.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace airdeck {

namespace {

const Logger &log()
{
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.spectrum_screen"));
    return l;
}

const QString kFreeKey = QStringLiteral("FreeChColor");
const QString kInterferenceKey = QStringLiteral("InterferenceChColor");

QCoro::Task<void> loadColor(SettingsStore &settings, QString key, ObservableColor &target)
{
    qint64 value = 0;
    try {
        value = co_await settings.getInt(key);
    } catch (const std::exception &e) {
        log().w(QStringLiteral("line colour %1 not read: %2").arg(key, QString::fromUtf8(e.what())));
        value = 0;
    }
    // A failed read leaves 0, which is skipped like any value above 32 bits, so the colour already
    // in place stays.
    if (value > 0 && value <= 0xFFFFFFFFLL) {
        target.setValue(quint32(value));
    }
}

} // namespace

SpectrumColorDialog::SpectrumColorDialog(AppContext &context, bool interference, QWidget *parent)
    : QDialog(parent), _context(context), _interference(interference),
      _target(interference ? context.values().noPassColor : context.values().passColor)
{
    const AppLocalizations &t = AppLocalizations::of();
    setObjectName(QStringLiteral("pickColorDialog"));
    setWindowTitle(t.pickAColor());
    setAccessibleName(t.pickAColor());
    setModal(true);

    auto *column = new QVBoxLayout(this);
    _picker = new QColorDialog(QColor::fromRgba(_target.value()), this);
    _picker->setObjectName(QStringLiteral("colorPicker"));
    // Qt::Widget makes the dialog a child widget inside this layout instead of a separate window.
    _picker->setWindowFlags(Qt::Widget);
    _picker->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    column->addWidget(_picker);
    connect(_picker, &QColorDialog::currentColorChanged, this, [this](const QColor &c) { _changeColor(c.rgba()); });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // accept() only ends exec() once this handler returns, so _save still runs on a live dialog.
    auto *ok = ButtonFactory::buildTextButton(this, t.btnOk(), 16, [this] {
        accept();
        _save();
    });
    ok->setObjectName(QStringLiteral("pickColorOk"));
    ok->setAccessibleName(t.btnOk());
    buttons->addWidget(ok);
    column->addLayout(buttons);
}

void SpectrumColorDialog::_changeColor(quint32 argb)
{
    // Shown at once; kept with alpha 0xC8 for saving.
    _target.setValue(argb);
    _kept = savedLineColor(argb);
}

void SpectrumColorDialog::_save()
{
    if (_kept == kUntouched) {
        return;
    }
    SettingsStore &settings = _context.settings();
    settings.setInt(_interference ? kInterferenceKey : kFreeKey, qint64(_kept));
    if (!settings.flush()) {
        // Shown on the parent when there is one, since the dialog is about to close.
        SnackBar::showWarning(parentWidget() ? parentWidget() : this, settings.lastError(), 3000);
    }
}

void SpectrumColorDialog::pick(AppContext &context, bool interference, QWidget *parent)
{
    // exec() runs a nested event loop in which the parent may be destroyed, taking this child with
    // it; the QPointer is then null and nothing is deleted twice.
    QPointer<SpectrumColorDialog> dialog = new SpectrumColorDialog(context, interference, parent);
    dialog->exec();
    if (dialog) {
        dialog->deleteLater();
    }
}

void SpectrumColorDialog::loadSavedColors(AppContext &context)
{
    // The context is passed as a parameter, not captured, because coroutine parameters are copied
    // into the frame while lambda captures would dangle once the temporary lambda is gone.
    auto load = [](AppContext *ctx) -> QCoro::Task<void> {
        SettingsStore &settings = ctx->settings();
        AppValues &values = ctx->values();
        co_await loadColor(settings, kFreeKey, values.passColor);
        co_await loadColor(settings, kInterferenceKey, values.noPassColor);
    };
    launchDetached(load(&context), "line colours");
}

} // namespace airdeck
