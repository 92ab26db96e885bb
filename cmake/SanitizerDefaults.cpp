// Linked into every test when the build has sanitizers on. Fontconfig keeps
// its caches for the whole process and never frees them; those are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
