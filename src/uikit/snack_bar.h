#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace airdeck {

// A transient message bar floating over the bottom of a window. One message at a time in the
// whole program: while one is showing (for its own display time, even when the user closed it
// early with its close icon), further messages are dropped, not queued.
class SnackBar : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kFontSize = 22.0;
    static constexpr int kMargin = 15;

    // A grey message over the window of `context` for `milliseconds`. False when dropped.
    static bool showMessage(QWidget *context, const QString &text, int milliseconds);
    // The same in amber.
    static bool showWarning(QWidget *context, const QString &text, int milliseconds);

    // Whether a message is showing (the process-wide flag).
    static bool isShowing();
    // The bar on screen, if any.
    static SnackBar *current();

    QString text() const;
    QColor backgroundColor() const { return _background; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *window, const QString &text, const QColor &background);
    static bool _showMessage(QWidget *context, const QString &text, int milliseconds, const QColor &color);
    void _place();

    QLabel *_label;
    QColor _background;
};

} // namespace airdeck
