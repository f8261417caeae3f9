#pragma once

#include <QColor>
#include <QDialog>
#include <QTimer>

// The background styles of XoAutoDismissDialog, by position: white, amber (0xFFFF6F00), red.
// `warning` is the amber one, the same amber as the warnings of XoSnackBar.
enum class XoDialogStyle {
    plain,
    warning,
    error,
};

// A modal one-line message (an information icon and the text at size 30) that closes itself,
// with the result Accepted, after its seconds whatever the user does.
class XoAutoDismissDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWarningSeconds = 3;

    XoAutoDismissDialog(const QString &message, int seconds, XoDialogStyle style, QWidget *parent = nullptr);
    ~XoAutoDismissDialog() override;

    // Opens a warning (3 seconds, `warning` style) over `context`'s window and returns at once;
    // the dialog deletes itself when it closes.
    static XoAutoDismissDialog *showWarning(QWidget *context, const QString &message);

    static QColor backgroundFor(XoDialogStyle style);

    QString message() const { return _message; }
    XoDialogStyle style() const { return _style; }
    void setStyle(XoDialogStyle style);
    QColor backgroundColor() const { return _backgroundColor; }
    int dismissAfterMs() const { return _timer.interval(); }
    bool isTimerRunning() const { return _timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _message;
    XoDialogStyle _style;
    QColor _backgroundColor = Qt::white;
    QTimer _timer;
};
