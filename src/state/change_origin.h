#pragma once

#include <QString>

namespace airdeck {

// Who makes a change to a receiver (a screen, a command, the status feed), for the event log.
// The code that starts a change opens a scope around the call; the channel state's write
// operations take the name when they start (before their first wait), so a write that completes
// later is still put down to the one who started it:
//
//     ChangeOrigin by(QStringLiteral("control dialog"));
//     state->toggleMute();
//
// Scopes nest (the innermost counts) and belong to the thread that opened them. Outside any
// scope a change is put down to "console".
class ChangeOrigin {
public:
    explicit ChangeOrigin(QString who);
    ~ChangeOrigin();
    ChangeOrigin(const ChangeOrigin &) = delete;
    ChangeOrigin &operator=(const ChangeOrigin &) = delete;

    // The innermost open scope's name, or "console".
    static QString current();

private:
    QString _who;
    const ChangeOrigin *_outer;
};

} // namespace airdeck
