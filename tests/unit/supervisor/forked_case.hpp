// Runs one test case in a forked process of its own, for cases that leave a
// thread or children behind (tandrelix's supervisor thread never ends) or
// change what belongs to the whole process (signal dispositions, user ids,
// limits, descriptors 1 and 2, the interrupt target).
#pragma once

#include <functional>

namespace supervisor_test {

// Forks; the child puts itself into a process group of its own, runs `body`
// and ends with _exit, so nothing it leaves behind is destroyed under a live
// thread. Its GoogleTest failures and skips become those of the current test
// here. When the case has ended, or has hung past the guard, its process
// group is killed and reaped, so no child it started outlives the test.
// Call it only while the test process has no other thread.
void runInForkedCase(const std::function<void()>& body);

// Makes the whole case (every thread) the user nobody, to whom process
// limits and the permission to signal apply; root is exempt from both.
// Records a failure when that does not work.
void becomeNobody();

}  // namespace supervisor_test
