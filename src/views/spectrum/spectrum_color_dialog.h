#pragma once

#include <QDialog>
#include <QtGlobal>

class QColorDialog;

namespace airdeck {

class AppContext;
class ObservableColor;

// "Pick a Color": the colour of the free or the interference result lines. Every change in the
// picker is applied to the line colour at once (the chart previews it); "OK" stores the pick with
// alpha 0xC8 in the settings ("FreeChColor" / "InterferenceChColor") when a colour was picked.
// Closing the dialog otherwise keeps the previewed colour without storing it.
class SpectrumColorDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr quint32 kUntouched = 0xFF000000;

    SpectrumColorDialog(AppContext &context, bool interference, QWidget *parent = nullptr);

    // The colour to store: red, green and blue of the last pick with alpha 0xC8; kUntouched until
    // something was picked.
    quint32 keptColor() const { return _kept; }
    QColorDialog *picker() const { return _picker; }
    bool isInterference() const { return _interference; }

    // Opens the dialog for a line colour and waits for it to close.
    static void pick(AppContext &context, bool interference, QWidget *parent);

    // Loads the stored line colours into the context's values (a stored value of 0 or less keeps
    // the default). Run at start.
    static void loadSavedColors(AppContext &context);

private:
    void _changeColor(quint32 argb);
    void _save();

    AppContext &_context;
    bool _interference;
    ObservableColor &_target;
    QColorDialog *_picker = nullptr;
    quint32 _kept = kUntouched;
};

} // namespace airdeck
