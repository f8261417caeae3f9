#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>

#include <functional>
#include <memory>

// Runs `step` on the pop-up menu as soon as it is open (the caller then blocks in its exec()).
// A menu that does not appear within the limit is given up on, so that the caller's own wait for
// the menu's effect fails instead of a poll running on.
inline void whenPopupShown(std::function<void(QMenu *)> step, int limitMs = 10000)
{
    auto *poll = new QTimer(qApp);
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, step, elapsed, limitMs] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (menu && menu->isVisible()) {
            poll->stop();
            poll->deleteLater();
            step(menu);
        } else if (elapsed->elapsed() > limitMs) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start();
}
