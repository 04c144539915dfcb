#pragma once
// A plain pool for work whose items depend on nothing but their index: the
// scan's decoding and link hashing, the demo library's synthesis. Results are
// placed by index, so they are the same for any number of threads.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tbx {

// Runs f(0) .. f(n-1) on up to `threads` threads (the calling one included);
// each index exactly once. An exception from f (only memory exhaustion is
// expected) stops the others and is rethrown here once every thread stopped.
template <class F>
void parallelFor(std::size_t n, int threads, F&& f) {
    const std::size_t workers = std::min<std::size_t>(threads > 0 ? static_cast<std::size_t>(threads) : 1, n);
    if (workers <= 1) {
        for (std::size_t i = 0; i < n; ++i) f(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::mutex failMutex;
    std::exception_ptr failure;
    const auto loop = [&] {
        try {
            for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) f(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failMutex);
            if (!failure) failure = std::current_exception();
            next.store(n);
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            pool.emplace_back(loop);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running do the work
        }
    }
    loop();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

// `threads`, or every core when it is 0 or less.
inline int workerCount(int threads) {
    if (threads > 0) return threads;
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace tbx
