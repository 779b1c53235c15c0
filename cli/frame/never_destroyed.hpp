// Objects that live until the process ends, for the threads that may still
// use them while it exits.
#pragma once

#include <utility>

namespace frame {

// Records `object` in a list held in static storage that is never freed, so
// that it stays reachable (a leak checker sees it in use) for the life of the
// process. Thread-safe; never blocks for long.
void keepReachable(const void* object);

// Creates a T that is never destroyed: neither exit nor a static destructor
// frees it, so a thread the process leaves running at exit can go on using
// it. Returns a reference that stays valid until the process ends.
template <class T, class... Args>
T& makeNeverDestroyed(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  keepReachable(object);
  return *object;
}

}  // namespace frame
