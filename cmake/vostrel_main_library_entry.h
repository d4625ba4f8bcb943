/* The entry of a main library, as ravo looks it up: force-included into every
   source of a library made by vostrel_add_main_library, so that its definition
   gets this plain name and default visibility whatever the compile options. */
#ifndef VOSTREL_MAIN_LIBRARY_ENTRY_H
#define VOSTREL_MAIN_LIBRARY_ENTRY_H

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) int bootstrapVirelMain(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
