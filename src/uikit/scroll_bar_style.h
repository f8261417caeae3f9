#pragma once

#include <QProxyStyle>

namespace airdeck {

// The program's style: Fusion with the theme's scroll bars (12 px thick, no arrow buttons, a
// transparent groove, a rounded thumb of at least 100 px in the theme's thumb colour), drawn by
// the style itself. An application-wide style sheet would draw the same scroll bars, but it puts
// every widget of the program under the style-sheet machinery: each one is matched against the
// sheet and keeps its own cached rules, a few kilobytes per widget, which on a page of thousands
// of widgets (a large rack arrangement) is most of the program's memory.
class ScrollBarStyle : public QProxyStyle {
public:
    static constexpr int kThickness = 12;
    static constexpr int kMinThumbLength = 100;
    static constexpr qreal kThumbRadius = 4.0;

    // Takes ownership of the base style (Fusion when null).
    explicit ScrollBarStyle(QStyle *base = nullptr);

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option, const QPoint &pos,
                                     const QWidget *widget = nullptr) const override;
};

} // namespace airdeck
