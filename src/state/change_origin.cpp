/*
 * Keeps a per-thread stack of ChangeOrigin scopes, linked through _outer: construction pushes,
 * destruction pops in reverse order, and current() reads the top.
 */
#include "state/change_origin.h"

namespace airdeck {

namespace {
thread_local const ChangeOrigin *t_innermost = nullptr;
} // namespace

ChangeOrigin::ChangeOrigin(QString who) : _who(std::move(who)), _outer(t_innermost)
{
    t_innermost = this;
}

ChangeOrigin::~ChangeOrigin()
{
    t_innermost = _outer;
}

QString ChangeOrigin::current()
{
    return t_innermost ? t_innermost->_who : QStringLiteral("console");
}

} // namespace airdeck
