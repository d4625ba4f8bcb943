// The demo main library's own logic, apart from its entry, so that a test
// program can run it against the standalone facility.
#ifndef CORVEN_DEMO_LOGIC_H
#define CORVEN_DEMO_LOGIC_H

namespace corven_demo {

// The N of the first "--exit N" in the command line (atoi's reading of N), or
// 0 when there is none.
int requestedStatus(int argc, char** argv);

// Sets the level to Message (VOSTREL_LOG_LEVEL may still say otherwise),
// enables the channels "render" and "net" (terse) and logs one sample line
// of each header shape, a declined one, and the status it will return.
void logSamples(int status);

} // namespace corven_demo

#endif
