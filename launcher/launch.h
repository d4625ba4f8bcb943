// The launch sequence: prepare the process, load the main library beside the
// executable and hand it the command line.
#ifndef RAVO_LAUNCH_H
#define RAVO_LAUNCH_H

// Sets TORCH_CUDNN_V8_API_DISABLED, then PYTORCH_ENABLE_MPS_FALLBACK, to "1".
void setTorchEnvironment();

// Raises the limits, loads `libraryFileName` from the executable's directory,
// finds `entrySymbol`, points the log output at standard error and runs the
// entry with argc/argv. Returns the entry's result, or 1 after one line on
// standard error when the library or the entry cannot be had, or when the
// library brings a copy of the log facility of its own.
int launchMainLibrary(int argc, char** argv, const char* libraryFileName, const char* entrySymbol);

// Writes what the process ends with pending, since _exit flushes nothing: the
// log file that the facility opened itself, the C++ standard streams and
// every C stream. A closed pipe cannot end the process from here on.
void flushOutputBeforeExit();

#endif
