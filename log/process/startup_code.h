// The crash units' code sits, in ravo, in a block of its own that a launch
// never touches (launcher/crash_only_text.ld), so that none of its pages is
// made resident before a crash. The few functions of those units that run
// at the installation are marked to stay with the start-up code: one call
// into the block would make a whole window of it resident.
#ifndef VOSTREL_LOG_PROCESS_STARTUP_CODE_H
#define VOSTREL_LOG_PROCESS_STARTUP_CODE_H

#if defined(__ELF__)
#define VOSTREL_STARTUP_CODE __attribute__((section(".text.vostrel_startup")))
#else
#define VOSTREL_STARTUP_CODE
#endif

#endif
