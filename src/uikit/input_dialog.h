#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;

namespace airdeck {

class KitButton;

// The rename dialog: a modal "Rename" dialog with a one-line editor (at most 20 characters)
// filled with the current name, and "Cancel" / "OK".
class InputDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 20;

    InputDialog(const QString &currentName, QWidget *parent = nullptr);

    // Shows the dialog modally and waits: the new name on "OK", nothing on "Cancel" (or Escape,
    // or closing the window) and nothing when "OK" is pressed with an empty editor.
    static std::optional<QString> show(QWidget *parent, const QString &currentName);
    using QDialog::show;

    // The outcome after the dialog closed.
    std::optional<QString> newName() const { return _newName; }

    QLineEdit *editor() const { return _editor; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _onOk();
    void _onCancel();

    QLineEdit *_editor;
    KitButton *_cancel;
    KitButton *_ok;
    std::optional<QString> _newName;
};

} // namespace airdeck
