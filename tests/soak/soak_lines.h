// What the soak's main library logs, shared with the checker that reads it
// back: every line is known in full from whose it is and its number, so a
// line that was cut, glued or mixed never passes for a whole one.
#ifndef VOSTREL_TESTS_SOAK_SOAK_LINES_H
#define VOSTREL_TESTS_SOAK_SOAK_LINES_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace soak {

inline constexpr const char* Prefix = "Soak";
inline constexpr const char* ChannelName = "soak";

// A worker thread "w<t>" or a fork child "f<k>".
inline std::string workerName(int thread) {
    return "w" + std::to_string(thread);
}
inline std::string forkName(int fork) {
    return "f" + std::to_string(fork);
}

// Mostly Message lines, which the log file holds back for its writer; every
// 50th a Warning, written by the end of its statement with the lines before.
inline bool isWarning(int number) {
    return number % 50 == 49;
}

// The last Warning line numbered below `count`, or -1.
inline int lastWarningBelow(int count) {
    return count < 50 ? -1 : (count - 50) / 50 * 50 + 49;
}

// Lengths that cross each size that matters: the statement's inline text
// (512 bytes), the smallest ring (1 KiB), a pipe's atomic write (4096 bytes)
// and the middle ring (64 KiB); most lines are short.
inline std::size_t payloadLength(int number) {
    if (number % 4000 == 2000) return 70000;
    if (number % 1000 == 500) return 6000;
    if (number % 331 == 7) return 1500;
    if (number % 97 == 0) return 700;
    return 10 + static_cast<std::size_t>(number % 23);
}

// Letters that depend on whose line it is and its number, so that a piece of
// one line inside another shows.
inline std::string payloadOf(const std::string& who, int number) {
    static constexpr char Alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::size_t start = static_cast<std::size_t>(number) * 7;
    for (char c : who)
        start = start * 31 + static_cast<unsigned char>(c);
    const std::size_t length = payloadLength(number);
    std::string payload(length, ' ');
    for (std::size_t i = 0; i < length; ++i)
        payload[i] = Alphabet[(start + i) % (sizeof Alphabet - 1)];
    return payload;
}

inline std::uint32_t checksumOf(const std::string& text) {
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

// What follows the header: "<who> <number> n<length> <payload> c<checksum>",
// the checksum over what comes before it.
inline std::string bodyOf(const std::string& who, int number) {
    const std::string payload = payloadOf(who, number);
    std::string body =
        who + " " + std::to_string(number) + " n" + std::to_string(payload.size()) + " " + payload;
    char checksum[16];
    std::snprintf(checksum, sizeof checksum, " c%08x", static_cast<unsigned>(checksumOf(body)));
    return body + checksum;
}

// How a run ends: by the entry's return, or by a signal. The main library
// takes the name as its first argument.
enum class Ending { Return, Segv, Abort, Term, Kill };
inline constexpr Ending Endings[] = {Ending::Return, Ending::Segv, Ending::Abort, Ending::Term,
                                     Ending::Kill};

inline const char* nameOf(Ending ending) {
    switch (ending) {
    case Ending::Return:
        return "return";
    case Ending::Segv:
        return "segv";
    case Ending::Abort:
        return "abort";
    case Ending::Term:
        return "term";
    case Ending::Kill:
        return "kill";
    }
    return "?";
}

inline bool endingNamed(const std::string& name, Ending& ending) {
    for (Ending candidate : Endings)
        if (name == nameOf(candidate)) {
            ending = candidate;
            return true;
        }
    return false;
}

// What a fork child logs before it ends.
inline constexpr int ForkLines = 6;

} // namespace soak

#endif
