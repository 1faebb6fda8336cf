#pragma once

#include <QObject>

#include <coroutine>
#include <deque>

namespace varnel {

// A limit on how many main-thread coroutines may be inside a stretch of work at once. A
// coroutine awaits acquire() before the work and calls release() after it; those that find every
// slot taken wait in the order they came and are resumed one by one, on a later turn of the
// event loop, as slots are released. Main thread only.
//
//   co_await slots.acquire();
//   TaskSlots::Held held(slots);   // releases when the work is done, however it ends
class TaskSlots
{
public:
    explicit TaskSlots(int limit);
    // Coroutines still waiting are not resumed any more.
    ~TaskSlots();
    TaskSlots(const TaskSlots &) = delete;
    TaskSlots &operator=(const TaskSlots &) = delete;

    class Awaiter
    {
    public:
        explicit Awaiter(TaskSlots &slots)
            : m_slots(slots)
        {
        }
        bool await_ready() { return m_slots.tryTake(); }
        void await_suspend(std::coroutine_handle<> waiter) { m_slots.m_waiters.push_back(waiter); }
        void await_resume() const { }

    private:
        TaskSlots &m_slots;
    };

    // Releases the slot taken before it, when it goes.
    class Held
    {
    public:
        explicit Held(TaskSlots &slots)
            : m_slots(slots)
        {
        }
        ~Held() { m_slots.release(); }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;

    private:
        TaskSlots &m_slots;
    };

    // Ends when the caller holds a slot.
    Awaiter acquire() { return Awaiter(*this); }
    // Gives the caller's slot to the longest waiting coroutine, or frees it.
    void release();

    int limit() const { return m_limit; }
    int inUse() const { return m_inUse; }
    qsizetype waiting() const { return qsizetype(m_waiters.size()); }

private:
    bool tryTake();

    int m_limit;
    int m_inUse = 0;
    std::deque<std::coroutine_handle<>> m_waiters;
    // Receives the queued resumptions, so none runs once the slots are gone.
    QObject m_resumer;
};

} // namespace varnel
