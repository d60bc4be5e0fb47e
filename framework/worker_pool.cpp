/*
 * Queues tasks under one mutex for detached threads that loop forever, each releasing the mutex
 * while its task runs so others can queue or fetch work.
 */
#include "framework/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace fw {
namespace {

constexpr int kMaxThreads = 16;

struct Pool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  int threads = 0;
  int idle = 0;

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      ready.wait(lock, [this] { return !queue.empty(); });
      --idle;
      auto task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
};

Pool& pool() {
  static Pool* instance = new Pool;  // outlives every thread; never destroyed at exit
  return *instance;
}

}  // namespace

void run_blocking(std::function<void()> task) {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  p.queue.push_back(std::move(task));
  // A notified thread counts as idle until it wakes, so the whole queue is compared: with one idle
  // thread, a second queued task starts another.
  if (p.queue.size() > static_cast<std::size_t>(p.idle) && p.threads < kMaxThreads) {
    ++p.threads;
    std::thread([&p] { p.work(); }).detach();
  }
  p.ready.notify_one();
}

}  // namespace fw
