/*
 * Logs, at error level, the failure of a detached task with its label and message.
 */
#include "platform/async_task.h"

#include "platform/log.h"

namespace airdeck {

void logDetachedFailure(const char *what, const QString &message)
{
    static const Logger log = Log::getLogger(QStringLiteral("airdeck.task"));
    log.e(QStringLiteral("detached %1 failed: %2").arg(QString::fromLatin1(what), message));
}

} // namespace airdeck
