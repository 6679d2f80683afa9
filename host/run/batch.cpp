#include "run/batch.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

struct Task {
  std::string link;
  const PluginSession *plugin; // null: no plug-in, nothing to wait for
  bool started = false;
  std::optional<LinkResult> result;
};

LinkResult Unexpected(const std::string &link, const std::string &what) {
  LinkResult result;
  result.link = link;
  result.status = "error";
  result.message = "unexpected error: " + what;
  result.exitCode = kExitNoAnswer;
  return result;
}

} // namespace

LinkResult RunGuarded(const PluginRegistry &registry, const std::string &link,
                      const RunSettings &run) {
  try {
    return RunLink(registry, link, run);
  } catch (const std::exception &e) {
    return Unexpected(link, e.what());
  } catch (...) {
    return Unexpected(link, "unknown exception");
  }
}

void RunBatch(const PluginRegistry &registry,
              const std::vector<std::string> &links, const RunSettings &run,
              int jobs, const std::function<void(const LinkResult &)> &report) {
  std::vector<Task> tasks;
  for (const std::string &link : links) {
    Task task;
    task.link = link;
    task.plugin = registry.ForLink(link);
    tasks.push_back(std::move(task));
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::set<const PluginSession *> busy;
  size_t reported = 0;

  // The first task not started whose plug-in is free, or none.
  auto next = [&]() -> Task * {
    for (Task &task : tasks) {
      if (!task.started && (!task.plugin || !busy.count(task.plugin))) {
        return &task;
      }
    }
    return nullptr;
  };
  auto allStarted = [&] {
    for (const Task &task : tasks) {
      if (!task.started)
        return false;
    }
    return true;
  };

  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      Task *task = nullptr;
      changed.wait(lock, [&] { return allStarted() || (task = next()); });
      if (task == nullptr)
        return;
      task->started = true;
      if (task->plugin)
        busy.insert(task->plugin);
      lock.unlock();
      LinkResult result = RunGuarded(registry, task->link, run);
      lock.lock();
      task->result = std::move(result);
      if (task->plugin)
        busy.erase(task->plugin);
      // Report in input order: everything done from the first unreported on.
      while (reported < tasks.size() && tasks[reported].result) {
        report(*tasks[reported].result);
        ++reported;
      }
      changed.notify_all();
    }
  };

  const int workers = std::max(1, std::min<int>(jobs, tasks.size()));
  std::vector<std::thread> threads;
  for (int i = 1; i < workers; ++i)
    threads.emplace_back(worker);
  worker();
  for (std::thread &thread : threads)
    thread.join();
}

std::vector<std::string> ReadLinkList(std::istream &in) {
  std::vector<std::string> links;
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#')
      continue;
    const size_t end = line.find_last_not_of(" \t\r");
    links.push_back(line.substr(start, end - start + 1));
  }
  return links;
}
