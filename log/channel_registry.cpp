// Dense numbering of channel names. The registry is created once, published
// with release ordering and read back without a lock; every operation on it
// holds its own Boost mutex.
#include "process_state.h"

#include <vostrel/log.h>

#include <atomic>
#include <memory>
#include <mutex>

#include <boost/thread/lock_types.hpp>

namespace Vostrel {

std::atomic<ChannelRegistry*> RegistryPointer{nullptr};
std::atomic<std::uint64_t> RegistryGeneration{1};

namespace {
// Constant-initialised, so usable before any constructor has run.
std::mutex InstanceLock;
// What nameOf gives while a cleared registry holds no name at all.
const std::string NoName;

using RegistryLockGuard = boost::unique_lock<boost::mutex>;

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
    return new ChannelRegistry();
}

ChannelRegistry::ChannelRegistry() {
    // The empty name takes id 0 without the registry lock: nobody else can
    // see this registry yet.
    auto entry = NameTable.emplace(std::string(), ChannelId{0}).first;
    IdTable.push_back(&entry->first);
}

ChannelId ChannelRegistry::registerName(const std::string& name) {
    if (name.empty()) return 0;
    RegistryLockGuard locked(RegistryLock);
    auto found = NameTable.find(name);
    if (found != NameTable.end()) return found->second;
    const auto newId = static_cast<ChannelId>(IdTable.size());
    auto entry = NameTable.emplace_hint(found, name, newId);
    try {
        IdTable.push_back(&entry->first);
    } catch (...) {
        // Never leave a name without its id entry.
        NameTable.erase(entry);
        throw;
    }
    return newId;
}

ChannelId ChannelRegistry::idOf(const std::string& name) {
    RegistryLockGuard locked(RegistryLock);
    auto found = NameTable.find(name);
    return found == NameTable.end() ? ChannelId{0} : found->second;
}

const std::string& ChannelRegistry::nameOf(ChannelId id) {
    RegistryLockGuard locked(RegistryLock);
    if (id < IdTable.size()) return *IdTable[id];
    if (IdTable.empty()) return NoName;
    return *IdTable[0];
}

ChannelId ChannelRegistry::highestId() {
    RegistryLockGuard locked(RegistryLock);
    return static_cast<ChannelId>(IdTable.size()) - 1u;
}

void ChannelRegistry::clear() {
    RegistryLockGuard locked(RegistryLock);
    IdTable.clear();
    NameTable.clear();
    RegistryGeneration.fetch_add(1, std::memory_order_release);
}

namespace {
// The registry whose lock fork() holds, as it was when the fork began.
ChannelRegistry* RegistryAcrossFork = nullptr;
} // namespace

void lockRegistryForFork() noexcept {
    RegistryAcrossFork = RegistryPointer.load(std::memory_order_acquire);
    if (RegistryAcrossFork) RegistryAcrossFork->RegistryLock.lock();
}

void unlockRegistryAfterFork() noexcept {
    if (RegistryAcrossFork) RegistryAcrossFork->RegistryLock.unlock();
    RegistryAcrossFork = nullptr;
}

namespace Log {
Channel::Channel(const std::string& name) : id(ChannelRegistry::instance()->registerName(name)) {}
} // namespace Log

} // namespace Vostrel
