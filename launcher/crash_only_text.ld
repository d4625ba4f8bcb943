/* ravo's code that a launch never runs, apart from the rest: the crash
   description's units, libiberty's demangler and every cold path. The
   kernel maps the pages around a fault on a page of code (fault-around, and
   the whole page-cache folio), so code that start-up never runs but that
   shares a window with code it does is resident all the same. Placed at a
   64 KiB boundary at least 64 KiB past the end of the code, the block is a
   segment of its own (the linker starts one rather than pad the file, once
   the gap spans a whole page of the largest size it allows: 64 KiB on Arm),
   and so a mapping of its own, which no fault in another mapping reaches:
   its pages stay out of the resident memory until a crash reads them. What a crash needs before it
   comes (the unwinder loaded, the gathering's handler installed) is
   prepared at the installation by functions kept out of the block
   (log/process/startup_code.h). */
SECTIONS
{
  .text.crash_only ALIGN(. + 0x10000, 0x10000) :
  {
    *libiberty.a:cp-demangle.o(.text .text.*)
    *process/crash_report.cpp.o(.text .text.unlikely .text.unlikely.*)
    *process/thread_gathering.cpp.o(.text .text.unlikely .text.unlikely.*)
    *process/backtrace.cpp.o(.text .text.unlikely .text.unlikely.*)
    *process/symbolizer.cpp.o(.text .text.unlikely .text.unlikely.*)
    *process/module_list.cpp.o(.text .text.unlikely .text.unlikely.*)
    *process/signal_description.cpp.o(.text .text.unlikely .text.unlikely.*)
    *(.text.unlikely .text.*_unlikely .text.unlikely.*)
  }
}
INSERT AFTER .fini;
