// Built into the programs of an AddressSanitizer build only: the leak check's suppressions for
// leaks inside system libraries, the same as tests/lsan.supp. A program that runs with a file
// capability cannot read its own environment (the kernel makes it non-dumpable), so the
// LSAN_OPTIONS that name tests/lsan.supp never reach it; these do.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libfontconfig.so\n";
}
