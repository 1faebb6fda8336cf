#pragma once

#include <memory>
#include <optional>

namespace varnel {

// The one-run-at-a-time rule of captioning, as leases. A run the user starts ("Caption All", a
// selection of images) holds the one run lease: while it does, another such run is refused.
// Auto mode's captioning (the files of a folder scan, the downloads of an FTP poll, the manual
// FTP download) holds captioning leases beside it, as many as run; the processing tracker keeps
// them apart per file. An FTP poll takes no lease: it is skipped while any lease is held.
//
// A lease is given back when it goes, however its holder ends (an exception, a coroutine that is
// destroyed), and may outlive the guard. Main thread only.
class RunGuard
{
public:
    class Lease
    {
    public:
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&other) noexcept;
        ~Lease();
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;

    private:
        friend class RunGuard;
        struct Counts;
        Lease(std::weak_ptr<Counts> counts, bool run);
        void release();

        std::weak_ptr<Counts> m_counts;
        bool m_run = false;
    };

    RunGuard();
    ~RunGuard();
    RunGuard(const RunGuard &) = delete;
    RunGuard &operator=(const RunGuard &) = delete;

    // The run lease; none while a run of the user's holds it.
    std::optional<Lease> tryStartRun();
    // A captioning lease; never refused.
    Lease startCaptioning();

    // A run of the user's is under way.
    bool isRunUnderWay() const;
    // Any captioning is under way: a run of the user's or auto mode's.
    bool isCaptioning() const;

private:
    std::shared_ptr<Lease::Counts> m_counts;
};

} // namespace varnel
