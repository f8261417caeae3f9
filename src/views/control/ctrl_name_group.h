#pragma once

#include "views/control/ctrl_common.h"

#include <QString>

#include <optional>

class QLineEdit;

namespace airdeck {

// The "Name" group: a centred one-line editor of at most 6 characters. Leaving it (or Enter)
// renames the channel when the text differs from the last known name; an empty text is passed on.
// The editor shows the channel's name again whenever the name or the busy flag changes.
class CtrlNameGroup : public CtrlChannelView {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 6;

    explicit CtrlNameGroup(QWidget *parent = nullptr);

    QLineEdit *editor() const { return _editor; }
    QString lastKnownName() const { return _lastKnownName; }

protected:
    void sync() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _commit();

    QLineEdit *_editor;
    QString _lastKnownName;
    std::optional<QString> _shownName;
    std::optional<bool> _shownBusy;
};

} // namespace airdeck
