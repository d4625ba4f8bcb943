// Dense numbering of channel names. The registry is created once, without a
// lock, published with release ordering and read back without a lock. Registration and the
// look-up by name hold the registry's Boost mutex; the look-up by id takes no
// lock, since the names stay where they are until clear().
#include "configuration/environment_channels.h"
#include "configuration/name_index.h"
#include "configuration/stable_names.h"
#include "facility_note.h"
#include "process_state.h"
#include "services/fork_safety.h"

#include <vostrel/log.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>

namespace Vostrel {

// The registry's fields, kept out of the public header. The one registry is
// an object of this class; ChannelRegistry itself holds nothing, so reaching
// the fields from a ChannelRegistry* costs no load.
class ChannelRegistryState final : public ChannelRegistry {
public:
    ChannelRegistryState();
    // The one published lives until the process ends; only one that lost the
    // race to be published is destroyed.
    ~ChannelRegistryState() = default;

    StableNames Names; // owns the only copy of each name; id -> name
    NameIndex Index;   // name -> id
    boost::mutex RegistryLock;
};

std::atomic<ChannelRegistry*> RegistryPointer{nullptr};

namespace {

#if defined(__ELF__)
// Marks what this unit is linked into as holding a registry, that is a
// facility of its own. Every copy that can log has it: a header needs the
// registry for its channel's name. Aligned as notes are, not as the compiler
// likes to place an object of this size.
[[gnu::section(".note.vostrel"), gnu::used,
  gnu::aligned(4)]] constexpr Log::detail::FacilityNote RegistryNote = Log::detail::facilityNote();
#endif

// What nameOf gives while a cleared registry holds no name at all.
const std::string NoName;

using RegistryLockGuard = boost::unique_lock<boost::mutex>;

// Every registry is a ChannelRegistryState: create() makes no other kind.
ChannelRegistryState& stateOf(ChannelRegistry& registry) {
    return static_cast<ChannelRegistryState&>(registry);
}

} // namespace

ChannelRegistry* ChannelRegistry::instance() {
    if (ChannelRegistry* existing = RegistryPointer.load(std::memory_order_acquire))
        return existing;
    return create();
}

// No lock is held while the registry is made: a fork() that comes while a
// thread makes it (held in its allocation, as a page fault or a slow
// allocator holds it) leaves the child no lock held by a thread it does not
// have, and the child makes a registry of its own. Of threads that make one
// at once, the first to publish its registry wins; the others give theirs
// back. A throwing constructor publishes nothing, so the next use tries
// again.
ChannelRegistry* ChannelRegistry::create() {
    auto* made = new ChannelRegistryState();
    ChannelRegistry* published = nullptr;
    if (RegistryPointer.compare_exchange_strong(published, made, std::memory_order_acq_rel,
                                                std::memory_order_acquire))
        return made;
    delete made;
    return published;
}

namespace {
// Files a copy of `name` under the next id. Everything that can fail comes
// first; when memory runs out nothing is registered and nothing stays
// allocated.
ChannelId appendName(ChannelRegistryState& self, const std::string& name, std::uint32_t hash) {
    const std::size_t count = self.Names.size();
    if (count > ChannelId{4294967295u}) throw std::length_error("ChannelRegistry: no id left");
    std::string copy(name);
    const bool newSegment = self.Names.reserveOneMore();
    try {
        self.Index.reserveOneMore();
    } catch (...) {
        if (newSegment) self.Names.releaseReserved();
        throw;
    }
    self.Names.append(std::move(copy));
    const auto id = static_cast<ChannelId>(count);
    self.Index.insert(hash, id);
    return id;
}

} // namespace

ChannelRegistryState::ChannelRegistryState() {
    // The empty name takes id 0 without the registry lock: nobody else can
    // see this registry yet.
    const std::string empty;
    appendName(*this, empty, NameIndex::hashOf(empty));
}

ChannelId ChannelRegistry::registerName(const std::string& name) {
    if (name.empty()) return 0;
    ChannelRegistryState& self = stateOf(*this);
    const std::uint32_t hash = NameIndex::hashOf(name);
    RegistryLockGuard locked(self.RegistryLock);
    ChannelId id = 0;
    if (self.Index.find(name, hash, self.Names, id)) return id;
    id = appendName(self, name, hash);
    // Still under the lock, so that two registrations never change the
    // channel sets at once.
    Log::detail::applyEnvironmentChannels(id, name);
    return id;
}

ChannelId ChannelRegistry::idOf(const std::string& name) {
    ChannelRegistryState& self = stateOf(*this);
    const std::uint32_t hash = NameIndex::hashOf(name);
    RegistryLockGuard locked(self.RegistryLock);
    ChannelId id = 0;
    self.Index.find(name, hash, self.Names, id);
    return id;
}

const std::string& ChannelRegistry::nameOf(ChannelId id) {
    const StableNames& names = stateOf(*this).Names;
    const std::size_t count = names.size();
    if (id < count) return names[id];
    if (count == 0) return NoName;
    return names[0];
}

ChannelId ChannelRegistry::highestId() {
    ChannelRegistryState& self = stateOf(*this);
    RegistryLockGuard locked(self.RegistryLock);
    return static_cast<ChannelId>(self.Names.size()) - 1u;
}

void ChannelRegistry::clear() {
    ChannelRegistryState& self = stateOf(*this);
    RegistryLockGuard locked(self.RegistryLock);
    self.Index.clear();
    self.Names.clear();
    Log::HeaderTextGeneration.fetch_add(1, std::memory_order_relaxed);
}

namespace {
// The registry's lock is that of the registry as it was when the fork began.
alignas(Log::detail::ForkHeld<boost::mutex>) unsigned char RegistryAcrossForkRoom[sizeof(
    Log::detail::ForkHeld<boost::mutex>)];
Log::detail::ForkHeld<boost::mutex>* RegistryAcrossFork = nullptr;
} // namespace

void lockRegistryForFork() noexcept {
    RegistryAcrossFork = nullptr;
    if (ChannelRegistry* registry = RegistryPointer.load(std::memory_order_acquire)) {
        RegistryAcrossFork = new (RegistryAcrossForkRoom)
            Log::detail::ForkHeld<boost::mutex>(stateOf(*registry).RegistryLock);
        RegistryAcrossFork->prepare();
    }
}

void unlockRegistryAfterFork(bool inChild) noexcept {
    const bool held = RegistryAcrossFork != nullptr;
    if (held) RegistryAcrossFork->release(inChild);
    RegistryAcrossFork = nullptr;
    if (!inChild || held) return;
    // A registry that another thread made after the prepare handler looked
    // (it is made without a lock) may have been in the middle of a
    // registration when the fork came: its lock is then held by a thread the
    // child does not have, and its tables may be half changed. The child
    // keeps it only when its lock is free, and otherwise makes its own.
    ChannelRegistry* registry = RegistryPointer.load(std::memory_order_acquire);
    if (!registry) return;
    boost::mutex& lock = stateOf(*registry).RegistryLock;
    if (lock.try_lock())
        lock.unlock();
    else
        RegistryPointer.store(nullptr, std::memory_order_release);
}

namespace Log {
Channel::Channel(const std::string& name) : id(ChannelRegistry::instance()->registerName(name)) {}
} // namespace Log

} // namespace Vostrel
