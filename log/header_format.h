// The text of a log line header, apart from the decision to write it, so
// that it can be checked with a given instant and on any stream state.
#ifndef VOSTREL_LOG_HEADER_FORMAT_H
#define VOSTREL_LOG_HEADER_FORMAT_H

#include <vostrel/log.h>

#include <boost/date_time/posix_time/ptime.hpp>

#include <iosfwd>
#include <string>

namespace Vostrel::Log::detail {

struct LocalTimeFields {
    int year, month, day, hours, minutes, seconds;
};

// Whole fields of `instant`, cut off rather than rounded.
LocalTimeFields fieldsOf(const boost::posix_time::ptime& instant);

struct FullHeaderPieces {
    const std::string& prefix;
    ChannelId channelId;
    const std::string& channelName; // unused for channel 0
    Level level;
    LocalTimeFields time;
};

// True when the stream is in the state in which one insertion of the whole
// header gives the same bytes and leaves the same state as piece by piece.
bool takesBufferedRoad(const std::ostream& out, bool withNumbers);

// Both roads write the same bytes; writeFullHeader picks one.
void writeFullHeaderPiecewise(std::ostream& out, const FullHeaderPieces& pieces);
void writeFullHeaderBuffered(std::ostream& out, const FullHeaderPieces& pieces);
void writeFullHeader(std::ostream& out, const FullHeaderPieces& pieces);

void writeShortHeader(std::ostream& out, const std::string& channelName);

} // namespace Vostrel::Log::detail

#endif
