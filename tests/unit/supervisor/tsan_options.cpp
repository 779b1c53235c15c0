// The ThreadSanitizer settings of the supervisor unit tests.

// Many cases run in a forked process that ends with _exit, which skips the
// sanitizer's verdict at exit; a race must end such a case at once instead.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the runtime looks the hook up by this very name
extern "C" const char* __tsan_default_options() {
  return "halt_on_error=1";
}
