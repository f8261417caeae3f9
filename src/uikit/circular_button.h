#pragma once

#include "uikit/action_button.h"

namespace airdeck {

// The round close button of dialogs: a 34 × 34 circle with a white close icon of size 30,
// filled with the primary-container colour while the pointer is over it. Releasing a press on
// it runs the action.
class CircularButton : public ActionButton {
    Q_OBJECT
public:
    static constexpr int kSize = 34;
    static constexpr int kIconSize = 30;

    explicit CircularButton(Action action, QWidget *parent = nullptr);

    // The fill drawn now: transparent, or the primary-container colour while hovered.
    QColor fillColor() const;

    QSize sizeHint() const override { return QSize(kSize, kSize); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace airdeck
