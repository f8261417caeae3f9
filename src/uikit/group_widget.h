#pragma once

#include "uikit/kit_style.h"

#include <QColor>
#include <QWidget>

namespace airdeck {

// A titled frame: the content inside a rounded 1-pixel frame, with the title on its own
// background straddling the frame's top border line. For screen readers the frame is a group
// named by its title.
//
// Geometry: an outer margin of 1 horizontally and 8 vertically, the frame, then an inner
// padding of left 13, top 1.1 u, right u, bottom 0.9 u around the content (u = spacing unit).
// The title (14, medium, frame colour, padding 6 2 6 0) sits 12 from the left edge at the top of
// the component, so the frame line (8 lower) runs behind it.
class GroupWidget : public QWidget, public DrawsText {
    Q_OBJECT
public:
    static constexpr qreal kMarginH = 1.0;
    static constexpr qreal kMarginV = 8.0;
    static constexpr qreal kTitleLeft = 12.0;
    static constexpr qreal kTitleFontSize = 14.0;

    GroupWidget(const QString &title, QWidget *content, const QColor &frameColor, const QColor &titleBackground,
                qreal cornerRadius = 6.0, qreal spacingUnit = 0.0, QWidget *parent = nullptr);

    QString title() const { return _title; }
    void setTitle(const QString &title);
    QWidget *content() const { return _content; }

    // In widget coordinates: the frame's outer rectangle (its border is 1 pixel inside it) and
    // the title box (with its background).
    QRectF frameRect() const;
    QRectF titleRect() const;

    QList<DrawnText> drawnTexts() const override { return {{_title, _frameColor, _titleBackground}}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _title;
    QWidget *_content;
    QColor _frameColor;
    QColor _titleBackground;
    qreal _cornerRadius;
    qreal _spacingUnit;
};

} // namespace airdeck
