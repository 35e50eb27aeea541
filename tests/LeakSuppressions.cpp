// Built into the programs of an AddressSanitizer build only: the leak check's suppressions for
// leaks inside system libraries, the same as tests/lsan.supp. A program that runs with a file
// capability cannot read its own environment (the kernel makes it non-dumpable), so the
// LSAN_OPTIONS that name tests/lsan.supp never reach it; these do.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libfontconfig.so\n";
}

// Which suppressions matched is written at exit, even when nothing leaked: to a standard error
// that nobody reads (as a test makes it) that write would never end.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
