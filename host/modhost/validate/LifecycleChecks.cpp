/*
 * Exercises the life of module objects: made and closed in quick succession, many alive together,
 * and run in parallel on threads. Each check sets an object's list items before opening it, then
 * reads its recorded violations, and the first problem found ends the check. The thread check also
 * renders every object alone beforehand and demands the same samples from the parallel run. Block
 * sizes, call lengths and closing order come from the validator's random sequence, so adding or
 * removing a draw changes the values that follow.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "validate/FirstDifference.h"
#include "validate/ValidatorCheck.h"

namespace {

CheckResult OpenClose(ModuleValidator& v) {
  const int cycles = v.ByLevel(50, 200, 1000);
  for (int i = 0; i < cycles; ++i) {
    HostOptions options;
    // Block sizes run from 1 to 2048 frames.
    options.block_size = 1 + static_cast<int32_t>(v.NextRandom() % 2048);
    HostedModule module(v.Library(), v.Host(options));
    // Wraps around, so more cycles than configurations start again from the defaults.
    const Config& config = v.Configs()[i % v.Configs().size()];
    for (const auto& [pin, item] : config.items) module.SetList(pin, item);
    // Cycles 4, 9, 14 and so on: a fifth of them are destroyed with their lists set but not
    // opened.
    if (i % 5 == 4) continue;  // closed without ever being opened
    module.Open();
    module.Run(1 + v.NextRandom() % 3000);
    // Read while the object still exists; it is destroyed at the end of this cycle.
    if (!module.Record().violations.empty()) {
      return CheckResult::Fail("cycle " + std::to_string(i) + " (" + config.text +
                               "): " + module.Record().violations[0]);
    }
    if (!module.GuardsIntact())
      return CheckResult::Fail("cycle " + std::to_string(i) + ": a buffer guard was written");
  }
  return CheckResult::Pass(std::to_string(cycles) + " cycles");
}

CheckResult ManyObjects(ModuleValidator& v) {
  const size_t count = v.ByLevel<size_t>(16, 64, 256);
  HostOptions options;
  options.block_size = 256;
  std::vector<std::unique_ptr<HostedModule>> objects;
  for (size_t i = 0; i < count; ++i) {
    objects.push_back(std::make_unique<HostedModule>(v.Library(), v.Host(options)));
    for (const auto& [pin, item] : v.Configs()[i % v.Configs().size()].items)
      objects.back()->SetList(pin, item);
    if (v.InputPin() >= 0) {
      objects.back()->SetSignal(v.InputPin(), ModuleValidator::Noise(v.Seed() + i, 0.5f));
    }
    objects.back()->Open();
  }
  // Each round gives every object one turn of 100 to 499 frames, so the objects' calls interleave
  // on one thread.
  for (int round = 0; round < 8; ++round) {
    for (auto& object : objects) object->Run(100 + v.NextRandom() % 400);
  }
  // All records are examined before any object is closed, since clearing the vector destroys them.
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i]->Record().violations.empty()) {
      return CheckResult::Fail("object " + std::to_string(i) + ": " +
                               objects[i]->Record().violations[0]);
    }
    if (!objects[i]->GuardsIntact())
      return CheckResult::Fail("object " + std::to_string(i) + ": a buffer guard was written");
  }
  // Shuffles the owners so that the order of destruction is unrelated to the order of creation.
  for (size_t i = objects.size(); i > 1; --i)
    std::swap(objects[i - 1], objects[v.NextRandom() % i]);
  objects.clear();
  return CheckResult::Pass(std::to_string(count) + " objects");
}

CheckResult Threads(ModuleValidator& v) {
  // A host with a multi-threaded engine makes and opens its objects on one
  // thread and runs each on a worker of its own. Each object's output must be
  // what it is when the object runs alone.
  const size_t count = v.ByLevel<size_t>(4, 4, 8);
  const int rounds = v.ByLevel(2, 4, 8);
  const int64_t frames = 16384;
  HostOptions options;
  options.block_size = 256;
  // Used for both the solo and the threaded objects, so that object i has the same configuration,
  // options and noise seed in both and only the threading differs.
  auto make = [&](size_t i) {
    auto module = std::make_unique<HostedModule>(v.Library(), v.Host(options));
    for (const auto& [pin, item] : v.Configs()[i % v.Configs().size()].items)
      module->SetList(pin, item);
    if (v.InputPin() >= 0) {
      module->SetSignal(v.InputPin(), ModuleValidator::Noise(v.Seed() + i, 0.5f));
    }
    module->Open();
    return module;
  };
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::vector<int32_t>> calls;
    std::vector<std::vector<float>> alone(count, std::vector<float>(frames));
    for (size_t i = 0; i < count; ++i) {
      // The lengths are kept and used again by the worker, so both runs are cut into calls at the
      // same frames. There are 53 of them, from 1 to 600, repeated until 16384 frames are done.
      calls.push_back(v.RandomSplits(53, 600));
      auto module = make(i);
      int64_t done = 0;
      for (size_t c = 0; done < frames; ++c) {
        // The last call is cut short to end exactly at the frame count.
        const int64_t n = std::min<int64_t>(calls[i][c % calls[i].size()], frames - done);
        module->Run(n, alone[i].data() + done);
        done += n;
      }
    }
    std::vector<std::unique_ptr<HostedModule>> objects;
    // Made and opened here on the calling thread; the workers only run them.
    for (size_t i = 0; i < count; ++i) objects.push_back(make(i));
    std::vector<std::vector<float>> out(count, std::vector<float>(frames));
    // One slot per worker, like the output buffers, so the workers write to separate elements and
    // need no lock. They also leave the validator alone, whose random state is shared.
    std::vector<std::string> errors(count);
    std::atomic<size_t> ready{0};
    std::vector<std::thread> workers;
    for (size_t i = 0; i < count; ++i) {
      // The index is captured by value because the loop goes on changing its own copy while the
      // worker runs.
      workers.emplace_back([&, i] {
        // All start together, so that the calls overlap.
        ready.fetch_add(1);
        while (ready.load() < count) std::this_thread::yield();
        // An exception that left the thread function would terminate the whole process, so its
        // text is carried back to the checking thread.
        try {
          int64_t done = 0;
          for (size_t c = 0; done < frames; ++c) {
            const int64_t n = std::min<int64_t>(calls[i][c % calls[i].size()], frames - done);
            objects[i]->Run(n, out[i].data() + done);
            done += n;
          }
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
    }
    // Every worker must have finished before its output, error and record are read, and before an
    // early return destroys the objects.
    for (std::thread& worker : workers) worker.join();
    for (size_t i = 0; i < count; ++i) {
      const std::string where =
          "object " + std::to_string(i) + " (" + v.Configs()[i % v.Configs().size()].text + ")";
      // Tested before the samples: a run that threw leaves the rest of its buffer at zero, which
      // would otherwise be reported as a mere difference.
      if (!errors[i].empty()) return CheckResult::Fail(where + ": " + errors[i]);
      if (!objects[i]->Record().violations.empty()) {
        return CheckResult::Fail(where + ": " + objects[i]->Record().violations[0]);
      }
      const size_t end = static_cast<size_t>(frames);
      const size_t differs = FirstDifference(out[i].data(), alone[i].data(), 0, end);
      if (differs < end) {
        return CheckResult::Fail(
            where + ", run on its own thread beside " + std::to_string(count - 1) +
            " others, differs from the same run alone at sample " + std::to_string(differs));
      }
    }
  }
  return CheckResult::Pass(std::to_string(count) + " objects on threads of their own, " +
                           std::to_string(rounds) + " rounds");
}

}  // namespace

const CheckGroup& LifecycleChecks() {
  static const CheckGroup group = {
      {"open-close", "repeated create, open, run and close; objects closed unopened", &OpenClose},
      {"many-objects", "many objects open at once, run interleaved, closed in random order",
       &ManyObjects},
      {"threads", "objects run at once on threads of their own give the output they give alone",
       &Threads},
  };
  return group;
}
