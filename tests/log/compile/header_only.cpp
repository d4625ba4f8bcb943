// Only the header, below C++17: its one error must say what it needs.
#include <vostrel/log.h>
