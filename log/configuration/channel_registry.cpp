// Dense numbering of channel names. The registry is created once, published
// with release ordering and read back without a lock; every operation on it
// holds its own Boost mutex.
#include "configuration/environment_channels.h"
#include "facility_note.h"
#include "process_state.h"

#include <vostrel/log.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>

namespace Vostrel {

// The registry's fields, kept out of the public header. The one registry is
// an object of this class; ChannelRegistry itself holds nothing, so reaching
// the fields from a ChannelRegistry* costs no load.
class ChannelRegistryState final : public ChannelRegistry {
public:
    ChannelRegistryState();
    ~ChannelRegistryState() = delete; // lives until the process ends

    std::map<std::string, ChannelId> NameTable; // owns the only copy of each name
    std::vector<const std::string*> IdTable;    // id -> name in NameTable
    boost::mutex RegistryLock;
};

std::atomic<ChannelRegistry*> RegistryPointer{nullptr};
std::atomic<std::uint64_t> RegistryGeneration{1};

namespace {

#if defined(__ELF__)
// Marks what this unit is linked into as holding a registry, that is a
// facility of its own. Every copy that can log has it: a header needs the
// registry for its channel's name. Aligned as notes are, not as the compiler
// likes to place an object of this size.
[[gnu::section(".note.vostrel"), gnu::used,
  gnu::aligned(4)]] constexpr Log::detail::FacilityNote RegistryNote = Log::detail::facilityNote();
#endif

// Constant-initialised, so usable before any constructor has run.
std::mutex InstanceLock;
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
    std::lock_guard<std::mutex> creating(InstanceLock);
    ChannelRegistry* registry = RegistryPointer.load(std::memory_order_relaxed);
    if (!registry) {
        registry = create();
        RegistryPointer.store(registry, std::memory_order_release);
    }
    return registry;
}

ChannelRegistry* ChannelRegistry::create() {
    // A throwing constructor leaves the initialisation undone, so the next
    // creation attempt tries again; once built it is destroyed at exit.
    static boost::mutex CreationLock;
    boost::unique_lock<boost::mutex> creating(CreationLock);
    // If the constructor throws, new frees the memory and the members built
    // so far are destroyed in reverse order.
    return new ChannelRegistryState();
}

ChannelRegistryState::ChannelRegistryState() {
    // The empty name takes id 0 without the registry lock: nobody else can
    // see this registry yet.
    auto entry = NameTable.emplace(std::string(), ChannelId{0}).first;
    IdTable.push_back(&entry->first);
}

ChannelId ChannelRegistry::registerName(const std::string& name) {
    if (name.empty()) return 0;
    ChannelRegistryState& self = stateOf(*this);
    RegistryLockGuard locked(self.RegistryLock);
    auto found = self.NameTable.find(name);
    if (found != self.NameTable.end()) return found->second;
    const auto newId = static_cast<ChannelId>(self.IdTable.size());
    auto entry = self.NameTable.emplace_hint(found, name, newId);
    try {
        self.IdTable.push_back(&entry->first);
    } catch (...) {
        // Never leave a name without its id entry.
        self.NameTable.erase(entry);
        throw;
    }
    // Still under the lock, so that two registrations never change the
    // channel sets at once.
    Log::detail::applyEnvironmentChannels(newId, name);
    return newId;
}

ChannelId ChannelRegistry::idOf(const std::string& name) {
    ChannelRegistryState& self = stateOf(*this);
    RegistryLockGuard locked(self.RegistryLock);
    auto found = self.NameTable.find(name);
    return found == self.NameTable.end() ? ChannelId{0} : found->second;
}

const std::string& ChannelRegistry::nameOf(ChannelId id) {
    ChannelRegistryState& self = stateOf(*this);
    RegistryLockGuard locked(self.RegistryLock);
    if (id < self.IdTable.size()) return *self.IdTable[id];
    if (self.IdTable.empty()) return NoName;
    return *self.IdTable[0];
}

ChannelId ChannelRegistry::highestId() {
    ChannelRegistryState& self = stateOf(*this);
    RegistryLockGuard locked(self.RegistryLock);
    return static_cast<ChannelId>(self.IdTable.size()) - 1u;
}

void ChannelRegistry::clear() {
    ChannelRegistryState& self = stateOf(*this);
    RegistryLockGuard locked(self.RegistryLock);
    self.IdTable.clear();
    self.NameTable.clear();
    RegistryGeneration.fetch_add(1, std::memory_order_release);
}

namespace {
// The registry whose lock fork() holds, as it was when the fork began.
ChannelRegistry* RegistryAcrossFork = nullptr;
} // namespace

void lockRegistryForFork() noexcept {
    RegistryAcrossFork = RegistryPointer.load(std::memory_order_acquire);
    if (RegistryAcrossFork) stateOf(*RegistryAcrossFork).RegistryLock.lock();
}

void unlockRegistryAfterFork() noexcept {
    if (RegistryAcrossFork) stateOf(*RegistryAcrossFork).RegistryLock.unlock();
    RegistryAcrossFork = nullptr;
}

namespace Log {
Channel::Channel(const std::string& name) : id(ChannelRegistry::instance()->registerName(name)) {}
} // namespace Log

} // namespace Vostrel
