// ThreadSanitizer suppressions of the gui tests, read by the sanitizer's
// runtime when the tests are built with it (and never called otherwise).
//
// Qt 5 here is not built with the sanitizer: the mutex that guards its
// posted-event queue is a futex of its own, invisible to the sanitizer, so a
// queued signal posted by a worker thread and delivered on the GUI thread is
// reported as a race on the queue's storage, which Qt allocates. Only that
// allocation inside Qt is named.
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() { return "race:QArrayData::allocate\n"; }
