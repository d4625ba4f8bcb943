// 16 threads register, look up and log on the same 10,000 channel names at
// once. Afterwards every name has exactly one id, the ids are dense and each
// maps back to its name, and no line was lost on the shared stream.
#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace Log = Vostrel::Log;
using Vostrel::ChannelId;
using Vostrel::ChannelRegistry;

// The facility does not lock the stream, so the shared one locks itself.
class LockedStringBuf : public std::streambuf {
public:
    std::string text() {
        std::lock_guard<std::mutex> locked(lock_);
        return text_;
    }

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        std::lock_guard<std::mutex> locked(lock_);
        text_.append(data, static_cast<std::size_t>(size));
        return size;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        std::lock_guard<std::mutex> locked(lock_);
        text_ += traits_type::to_char_type(c);
        return c;
    }

private:
    std::mutex lock_;
    std::string text_;
};

constexpr int Threads = 16;
constexpr ChannelId Names = 10000;
// Each thread visits a quarter of the names, so that every name is raced for
// by four threads, and logs on every LogEvery-th: enough to keep the
// registry, the header and the stream busy and still quick under
// ThreadSanitizer.
constexpr ChannelId Visits = Names / 4;
constexpr ChannelId LogEvery = 4;

std::string nameOf(ChannelId n) {
    return "load/channel-" + std::to_string(n);
}

TEST(Load, ConcurrentRegistrationLookUpAndLogging) {
    // The level, the output and the filters are plain data: set them up first.
    Log::setLevel(Log::Level::Verbose, false);
    LockedStringBuf buffer;
    std::ostream shared(&buffer);
    Log::setStream(shared);
    Log::setHeaderPrefix("load");
    for (ChannelId id = 1; id <= Names; ++id)
        Log::enableChannel(Log::Channel(id));
    for (ChannelId id = 1; id <= Names; id += 7)
        Log::addTerseChannel(Log::Channel(id));

    std::vector<std::string> names;
    for (ChannelId n = 0; n < Names; ++n)
        names.push_back(nameOf(n));
    // seen[t][n]: the id thread t got for name n, 0 where it did not visit n.
    std::vector<std::vector<ChannelId>> seen(Threads, std::vector<ChannelId>(Names));
    // A first header before the threads start leaves the stream's format as
    // every header leaves it, so that the threads' headers need only read it.
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "start";
    std::atomic<long> logged{1};
    std::atomic<int> ready{0};
    std::atomic<bool> mismatch{false};

    auto work = [&](int t) {
        ChannelRegistry& registry = *ChannelRegistry::instance();
        ready.fetch_add(1);
        while (ready.load() < Threads)
            std::this_thread::yield();
        // Each thread walks its names from its own starting point, half of
        // them backwards, so that registrations race from both sides.
        long lines = 0;
        const ChannelId offset = static_cast<ChannelId>(t) * (Names / Threads);
        for (ChannelId step = 0; step < Visits; ++step) {
            const ChannelId n = (offset + (t % 2 ? step : Visits - 1 - step)) % Names;
            const ChannelId id = registry.registerName(names[n]);
            seen[t][n] = id;
            if (registry.idOf(names[n]) != id || registry.nameOf(id) != names[n])
                mismatch.store(true);
            if (step % LogEvery == static_cast<ChannelId>(t) % LogEvery) {
                VOSTREL_LOG(Log::Level::Message, Log::Channel(id)) << "thread " << t;
                ++lines;
            }
        }
        logged.fetch_add(lines);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(work, t);
    for (std::thread& thread : threads)
        thread.join();
    Log::setStream(std::cerr);

    EXPECT_FALSE(mismatch.load()) << "a look-up disagreed with a registration";
    ChannelRegistry& registry = *ChannelRegistry::instance();
    EXPECT_EQ(registry.highestId(), Names);
    std::set<ChannelId> ids;
    for (ChannelId n = 0; n < Names; ++n) {
        const ChannelId id = registry.idOf(names[n]);
        for (int t = 0; t < Threads; ++t) {
            if (seen[t][n] != 0) {
                ASSERT_EQ(seen[t][n], id) << names[n] << " got two ids";
            }
        }
        EXPECT_EQ(registry.nameOf(id), names[n]);
        ids.insert(id);
    }
    // Dense: exactly 1..Names, each to one name.
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(Names));
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), Names);
    // Headers can interleave, but every line's end must be there.
    const std::string text = buffer.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), logged.load());
    EXPECT_GE(static_cast<long>(std::count(text.begin(), text.end(), '[')), logged.load());
}

} // namespace
