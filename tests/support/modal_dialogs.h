#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>

using namespace airdeck;

// Runs `step` on the modal dialog of type T as soon as it is shown (the caller then blocks in
// its exec()). A dialog that does not appear within the limit is rejected so the test fails
// instead of hanging.
//
//     whenModalShown<InputDialog>([](InputDialog *d) { d->reject(); });
//     button->click(); // opens the dialog and returns once `step` has closed it
template <typename T> void whenModalShown(std::function<void(T *)> step, int limitMs = 10000)
{
    auto *poll = new QTimer(qApp);
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, step, elapsed, limitMs] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            poll->stop();
            poll->deleteLater();
            step(dialog);
        } else if (elapsed->elapsed() > limitMs) {
            poll->stop();
            poll->deleteLater();
            if (auto *any = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                any->reject();
            }
        }
    });
    poll->start();
}
