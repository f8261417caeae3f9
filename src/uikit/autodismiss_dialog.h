#pragma once

#include <QColor>
#include <QDialog>
#include <QTimer>

namespace airdeck {

// The background styles of AutoDismissDialog, by position: white, amber (0xFFFF6F00), red.
// `warning` is the amber one, the same amber as the warnings of SnackBar.
enum class DialogStyle {
    plain,
    warning,
    error,
};

// A modal one-line message (an information icon and the text at size 30) that closes itself,
// with the result Accepted, after its seconds whatever the user does.
class AutoDismissDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWarningSeconds = 3;

    AutoDismissDialog(const QString &message, int seconds, DialogStyle style, QWidget *parent = nullptr);
    ~AutoDismissDialog() override;

    // Opens a warning (3 seconds, `warning` style) over `context`'s window and returns at once;
    // the dialog deletes itself when it closes.
    static AutoDismissDialog *showWarning(QWidget *context, const QString &message);

    static QColor backgroundFor(DialogStyle style);

    QString message() const { return _message; }
    DialogStyle style() const { return _style; }
    void setStyle(DialogStyle style);
    QColor backgroundColor() const { return _backgroundColor; }
    int dismissAfterMs() const { return _timer.interval(); }
    bool isTimerRunning() const { return _timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _message;
    DialogStyle _style;
    QColor _backgroundColor = Qt::white;
    QTimer _timer;
};

} // namespace airdeck
