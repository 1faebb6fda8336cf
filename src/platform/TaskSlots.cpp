#include "platform/TaskSlots.h"

#include <QMetaObject>

#include <algorithm>

namespace varnel {

TaskSlots::TaskSlots(int limit)
    : m_limit(std::max(1, limit))
{
}

TaskSlots::~TaskSlots() = default;

bool TaskSlots::tryTake()
{
    // A newcomer does not overtake those already waiting.
    if (m_inUse >= m_limit || !m_waiters.empty())
        return false;
    ++m_inUse;
    return true;
}

void TaskSlots::release()
{
    if (m_waiters.empty()) {
        if (m_inUse > 0)
            --m_inUse;
        return;
    }
    // The slot passes straight to the next waiter, which runs on a later turn of the event loop
    // rather than inside the releasing coroutine.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        &m_resumer, [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace varnel
