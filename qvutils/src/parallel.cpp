#include "qvutils/parallel.h"

#include <algorithm>

namespace qv {

void TaskTeam::add(Task task, bool urgent) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (urgent) queue_.push_front(std::move(task));
        else queue_.push_back(std::move(task));
        ++unfinished_;
    }
    wake_.notify_one();
}

void TaskTeam::notifyAll() {
    // Taking the lock orders the notice after a waiter's check.
    { std::lock_guard<std::mutex> lock(mutex_); }
    wake_.notify_all();
}

void TaskTeam::Latch::arrive() {
    // Once the count is down the latch may be gone (its owner stops
    // waiting): only the team is touched after it.
    TaskTeam& team = team_;
    if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) team.notifyAll();
}

// Takes the next task, if any, and runs it with the lock released; its own
// primitive loops stay on its thread.
bool TaskTeam::runOne(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) return false;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    {
        prim::RowExecutor* outer = prim::setRowExecutor(nullptr);
        trap_.run(task);
        prim::setRowExecutor(outer);
        task = nullptr;  // what it holds goes before the count says done
    }
    lock.lock();
    if (--unfinished_ <= 1) wake_.notify_all();
    return true;
}

void TaskTeam::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (runOne(lock)) continue;
        if (unfinished_ == 0) return;
        wake_.wait(lock);
    }
}

bool TaskTeam::helpUntil(const Latch& latch) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (latch.open()) return true;
        if (runOne(lock)) continue;
        // Only the caller's own work is left, and the latch will not open.
        if (trap_.failed() && unfinished_ <= 1) return false;
        wake_.wait(lock);
    }
}

void TaskTeam::run(int rows, void (*body)(void* context, int y), void* context) {
    const int bands = std::min(rows, threads_ * prim::detail::kPiecesPerThread);
    if (threads_ <= 1 || bands <= 1) {
        for (int y = 0; y < rows; ++y) body(context, y);
        return;
    }
    // Each band catches what its rows raise; the first is raised here.
    ErrorTrap rowsTrap;
    Latch done(*this, bands);
    for (int b = 0; b < bands; ++b) {
        const int y0 = static_cast<int>(static_cast<long long>(rows) * b / bands);
        const int y1 = static_cast<int>(static_cast<long long>(rows) * (b + 1) / bands);
        add([=, &rowsTrap, &done] {
            rowsTrap.run([&] {
                for (int y = y0; y < y1; ++y) body(context, y);
            });
            done.arrive();
        });
    }
    // The bands always arrive, whatever they raise, so this returns.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done.open()) {
        if (!runOne(lock)) wake_.wait(lock);
    }
    lock.unlock();
    rowsTrap.rethrow();
}

void TaskTeam::run(const Task& start, bool threads) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unfinished_ = 1;  // the start itself
    }
    threads_ = prim::teamSize(threads);
    prim::runTeam(threads_, [&](int slot) {
        if (slot == 0) {
            trap_.run(start);
            std::lock_guard<std::mutex> lock(mutex_);
            if (--unfinished_ == 0) wake_.notify_all();
        }
        work();
    });
    trap_.rethrow();
}

}  // namespace qv
