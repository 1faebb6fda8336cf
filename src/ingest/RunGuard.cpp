/*
 * Counts open leases of two kinds in one shared block: tryStartRun hands out a run lease only
 * while no run lease is open, startCaptioning hands out captioning leases without limit, and each
 * lease gives its count back once.
 */
#include "ingest/RunGuard.h"

#include <utility>

namespace varnel {

struct RunGuard::Lease::Counts {
    int runs = 0;
    int captioning = 0;
};

RunGuard::Lease::Lease(std::weak_ptr<Counts> counts, bool run)
    : m_counts(std::move(counts))
    , m_run(run)
{
    if (const std::shared_ptr<Counts> held = m_counts.lock())
        ++(m_run ? held->runs : held->captioning);
}

// The source is left empty, so only the new lease gives the count back.
RunGuard::Lease::Lease(Lease &&other) noexcept
    : m_counts(std::exchange(other.m_counts, {}))
    , m_run(other.m_run)
{
}

RunGuard::Lease &RunGuard::Lease::operator=(Lease &&other) noexcept
{
    if (this != &other) {
        release();
        m_counts = std::exchange(other.m_counts, {});
        m_run = other.m_run;
    }
    return *this;
}

RunGuard::Lease::~Lease()
{
    release();
}

void RunGuard::Lease::release()
{
    // Emptying the reference first makes a second release change nothing; once the guard is
    // destroyed, lock() is empty and no count changes.
    if (const std::shared_ptr<Counts> held = std::exchange(m_counts, {}).lock())
        --(m_run ? held->runs : held->captioning);
}

RunGuard::RunGuard()
    : m_counts(std::make_shared<Lease::Counts>())
{
}

RunGuard::~RunGuard() = default;

std::optional<RunGuard::Lease> RunGuard::tryStartRun()
{
    if (m_counts->runs > 0)
        return std::nullopt;
    return Lease(m_counts, true);
}

RunGuard::Lease RunGuard::startCaptioning()
{
    return Lease(m_counts, false);
}

bool RunGuard::isRunUnderWay() const
{
    return m_counts->runs > 0;
}

bool RunGuard::isCaptioning() const
{
    return m_counts->runs > 0 || m_counts->captioning > 0;
}

} // namespace varnel
