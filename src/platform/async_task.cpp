#include "platform/async_task.h"

#include "platform/log.h"

void logDetachedFailure(const char *what, const QString &message)
{
    static const XoLogger log = XoLog::getLogger(QStringLiteral("airdeck.task"));
    log.e(QStringLiteral("detached %1 failed: %2").arg(QString::fromLatin1(what), message));
}
