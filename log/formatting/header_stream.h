// The two roads by which Log::Header writes on a stream: composed and
// inserted at once, or piece by piece. Both give the same bytes and leave the
// same state; the composed road is taken only where that holds.
#ifndef VOSTREL_LOG_HEADER_STREAM_H
#define VOSTREL_LOG_HEADER_STREAM_H

#include "formatting/header_text.h"

#include <iosfwd>
#include <string>

namespace Vostrel::Log::detail {

// True when the stream is in the state in which one insertion of the whole
// header gives the same bytes and leaves the same state as piece by piece.
bool takesBufferedRoad(const std::ostream& out, bool withNumbers);

void writeFullHeaderPiecewise(std::ostream& out, const FullHeaderPieces& pieces);
// False, with nothing written, when there is no memory for the text.
bool writeFullHeaderBuffered(std::ostream& out, const FullHeaderPieces& pieces);
// Picks the road.
void writeFullHeader(std::ostream& out, const FullHeaderPieces& pieces);

bool writeShortHeaderBuffered(std::ostream& out, const std::string& channelName);
void writeShortHeader(std::ostream& out, const std::string& channelName);

} // namespace Vostrel::Log::detail

#endif
