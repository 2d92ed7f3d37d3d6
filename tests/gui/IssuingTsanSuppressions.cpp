// Suppressions for the thread checker, built into this test program. Qt is not
// built with the checker, so it cannot follow Qt's own locks: the event of a
// queued signal, allocated by Qt Core on the sending thread and freed by it on
// the receiving one, would be reported as a race. Only what Qt Core itself
// calls is left out; races in the program's own code are still reported.
// (One definition per program: further suppressions go into this text.)
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libQt5Core.so.5\n"; }
