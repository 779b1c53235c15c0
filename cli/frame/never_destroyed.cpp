#include "cli/frame/never_destroyed.hpp"

#include <atomic>

namespace frame {
namespace {

struct Kept {
  const void* object;
  const Kept* next;
};

// Trivially destructible, so nothing frees the list at exit.
std::atomic<const Kept*> keptObjects{nullptr};

}  // namespace

void keepReachable(const void* object) {
  auto* kept = new Kept{object, keptObjects.load()};
  while (!keptObjects.compare_exchange_weak(kept->next, kept)) {
  }
}

}  // namespace frame
