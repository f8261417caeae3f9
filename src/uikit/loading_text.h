#pragma once

#include <QColor>
#include <QFont>
#include <QTimer>
#include <QWidget>

namespace airdeck {

// A placeholder for a value not yet known: one character that rolls through the digits
// "0".."9", advancing every 80 ms (a cycle of 800 ms) and wrapping from "9" to "0".
class LoadingText : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCycleMs = 800;
    static constexpr int kDigitMs = kCycleMs / 10;

    // The one user passes black, "NotoMono", 16.
    explicit LoadingText(const QFont &font, const QColor &color = Qt::black, QWidget *parent = nullptr);
    ~LoadingText() override;

    QString text() const { return _text; }
    bool isRunning() const { return _controller.isActive(); }

    QSize sizeHint() const override;

Q_SIGNALS:
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _onFrame();

    QFont _font;
    QColor _color;
    QTimer _controller;
    int _frame = 0;
    QString _text;
};

} // namespace airdeck
