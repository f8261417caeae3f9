#pragma once

#include <QColor>
#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

namespace airdeck {

// A modal question with a title, a message and a row of text buttons, each standing for a value.
// Escape (or closing the window) dismisses it without a value.
//
//     const auto answer = ArrangementConfirmDialog::ask(this, title, message,
//                                                       {{"Save", 1}, {"No", 0}});
class ArrangementConfirmDialog : public QDialog {
    Q_OBJECT
public:
    struct Choice {
        QString text;
        int value = 0;
        QColor color = QColor(); // invalid: the kit's text-button colour
    };

    ArrangementConfirmDialog(const QString &title, const QString &message, const QList<Choice> &choices,
                             QWidget *parent = nullptr);

    // Shows the dialog modally and waits: the value of the pressed button, nothing when dismissed.
    static std::optional<int> ask(QWidget *parent, const QString &title, const QString &message,
                                  const QList<Choice> &choices);

    std::optional<int> answer() const { return _answer; }
    QString title() const { return _title; }
    QString message() const { return _message; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _title;
    QString _message;
    std::optional<int> _answer;
};

} // namespace airdeck
