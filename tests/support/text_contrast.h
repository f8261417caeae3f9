#pragma once

#include "uikit/kit_style.h"

#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

using namespace airdeck;

// The contrast check of a screen: every text drawn by a visible widget under `root` (labels,
// editors, and the widgets that draw their own texts, DrawsText) against the fill it is drawn
// on, the painted containers telling the colour they paint (KitStyle::setFill). Translucent
// colours are laid
// over what is below them first. The list names each text that reads below `minimum`.
// A text on no fill of its own lies on what its parents paint (KitStyle::fillBehind).
inline QStringList unreadableTexts(QWidget *root, double minimum = KitStyle::kMinTextContrast)
{
    QStringList problems;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        if (!w->isVisibleTo(root) || !w->isVisible()) {
            continue;
        }
        const QColor window = KitStyle::fillBehind(w);
        QList<DrawnText> texts;
        if (auto *drawing = dynamic_cast<DrawsText *>(w)) {
            texts = drawing->drawnTexts();
        } else if (auto *label = qobject_cast<QLabel *>(w)) {
            if (!label->text().isEmpty()) {
                const QPalette::ColorGroup group = label->isEnabled() ? QPalette::Active : QPalette::Disabled;
                texts.append({label->text(), label->palette().color(group, label->foregroundRole()), QColor()});
            }
        } else if (auto *editor = qobject_cast<QLineEdit *>(w)) {
            if (!editor->text().isEmpty()) {
                const QPalette::ColorGroup group = editor->isEnabled() ? QPalette::Active : QPalette::Disabled;
                const QColor base = editor->palette().color(group, QPalette::Base);
                texts.append({editor->text(), editor->palette().color(group, QPalette::Text),
                              KitStyle::composite(base, window)});
            }
        }
        for (const DrawnText &text : texts) {
            if (text.text.trimmed().isEmpty()) {
                continue;
            }
            const QColor fill = KitStyle::composite(text.fill.isValid() ? text.fill : window, window);
            const QColor color = KitStyle::composite(text.color, fill);
            const double ratio = KitStyle::contrastRatio(color, fill);
            if (ratio < minimum) {
                problems << QStringLiteral("\"%1\" (%2, %3) %4 on %5: %6:1")
                                .arg(text.text.left(40), QString::fromLatin1(w->metaObject()->className()),
                                     w->objectName(), color.name(), fill.name())
                                .arg(ratio, 0, 'f', 2);
            }
        }
    }
    return problems;
}
