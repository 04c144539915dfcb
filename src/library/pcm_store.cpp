/*
 * Frees the decoded audio of sounds whose file can be read again, and decodes it anew when someone
 * asks for it. Reloaded sounds are shared handles: a recently-used list owns some of them within a
 * byte budget, while a map of weak references finds those still held anywhere. List, map, byte sum
 * and counters are guarded by the store's mutex, but decoding runs without it.
 */
#include <filesystem>
#include <utility>

#include "library/active_region.h"
#include "library/audio_file.h"
#include "library/catalog.h"
#include "library/features.h"

namespace tbx {

namespace {

// Counts capacity, the memory really held, not the samples in use. A listed sample's buffers must
// not change, or the store's byte sum would drift.
uint64_t audioBytes(const Sample& s) {
    return (uint64_t(s.left.capacity()) + uint64_t(s.right.capacity())) * sizeof(float);
}

// Puts `s` at the front of the store's list and evicts from the back while
// over budget, never the sample just used. Caller holds the mutex.
void markUsed(PcmStore& st, const SampleRef& s) {
    // A sample already listed is taken out with its bytes first, so using it again does not count
    // it twice.
    for (auto it = st.lru.begin(); it != st.lru.end(); ++it)
        if (*it == s) {
            st.bytes -= audioBytes(**it);
            st.lru.erase(it);
            break;
        }
    st.lru.push_front(s);
    st.bytes += audioBytes(*s);
    // The newest entry stays even when it alone exceeds the budget. Eviction drops only the
    // store's own reference; a caller's handle keeps the audio alive.
    while (st.lru.size() > 1 && st.bytes > st.budget) {
        st.bytes -= audioBytes(*st.lru.back());
        st.lru.pop_back();
    }
}

}  // namespace

uint64_t lazySample(Sample& sample) {
    if (sample.pcmDropped || sample.left.empty() || sample.path.empty()) return 0;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(sample.path, ec)) return 0;
    // All of these are computed from the audio and must be stored before it is released. Length
    // and hash later serve to check that the reloaded file is the same.
    sample.frames = sample.left.size();
    sample.audioHash = audioHash(sample);
    sample.activeLengthMs = activeLengthMs(sample.left.data(), rightOrLeft(sample), sample.left.size(), sample.rate);
    sample.features = packFeatures(features(sample));
    const uint64_t released = audioBytes(sample);
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<float>().swap(sample.left);
    std::vector<float>().swap(sample.right);
    sample.pcmDropped = true;
    return released;
}

uint64_t makeLazy(Catalog& catalog) {
    uint64_t sum = 0;
    catalog.editSamples([&](std::vector<Sample>& samples) {
        for (Sample& s : samples) sum += lazySample(s);
    });
    return sum;
}

SampleRef Catalog::pcm(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= samples_.size()) return {};
    return pcm(samples_[static_cast<size_t>(index)]);
}

SampleRef Catalog::pcm(const Sample& sample) const {
    if (!sample.pcmDropped) {
        // A resident sound: hand out the catalog's own sample, keeping the
        // whole catalog alive while the handle lives.
        return SampleRef(weak_from_this().lock(), &sample);
    }
    PcmStore& st = *pcmStore.store;
    // The id is part of the key because the handle carries the sound's own fields, so two sounds
    // from one file get separate entries.
    const std::string key = sample.path + '\n' + sample.id;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        const auto it = st.byKey.find(key);
        if (it != st.byKey.end())
            if (SampleRef live = it->second.lock()) {
                markUsed(st, live);
                return live;
            }
    }

    // Decode outside the lock: two threads reloading different sounds do not
    // wait for each other.
    auto copy = std::make_shared<Sample>(sample);
    copy->pcmDropped = false;
    Sample fresh;
    std::string error;
    // A file that decodes but differs in length, rate or a known hash counts as a failure, so
    // changed audio is not handed out under the old sound's data.
    bool good = decodeAudio(sample.path, fresh, error) && fresh.left.size() == sample.frames &&
                fresh.rate == sample.rate;
    if (good && sample.audioHash != 0) good = audioHash(fresh) == sample.audioHash;
    if (good) {
        copy->left = std::move(fresh.left);
        copy->right = std::move(fresh.right);
    }

    std::lock_guard<std::mutex> lock(st.mutex);
    ++st.loads;
    // A failed load returns a handle with zero frames rather than an empty one. It is not
    // remembered, so the next request tries the file again.
    if (!good) {
        ++st.failures;
        copy->left.clear();
        copy->right.clear();
        copy->frames = 0;
        return copy;
    }
    std::weak_ptr<const Sample>& slot = st.byKey[key];
    if (SampleRef live = slot.lock()) {
        markUsed(st, live);  // another thread reloaded it meanwhile
        return live;
    }
    SampleRef result = copy;
    slot = result;
    markUsed(st, result);
    // Sweeps out expired references only once the map is large; live ones stay, whatever their
    // number.
    if (st.byKey.size() > 4096)
        for (auto it = st.byKey.begin(); it != st.byKey.end();)
            it = it->second.expired() ? st.byKey.erase(it) : std::next(it);
    return result;
}

void Catalog::setPcmBudget(uint64_t bytes) const {
    PcmStore& st = *pcmStore.store;
    std::lock_guard<std::mutex> lock(st.mutex);
    st.budget = bytes;
    // Unlike the eviction after a load, this may empty the list: a budget of 0 releases even the
    // newest sound.
    while (!st.lru.empty() && st.bytes > st.budget) {
        st.bytes -= audioBytes(*st.lru.back());
        st.lru.pop_back();
    }
}

PcmStats Catalog::pcmStats() const {
    PcmStats out;
    PcmStore& st = *pcmStore.store;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        out.loads = st.loads;
        out.failures = st.failures;
        out.cachedBytes = st.bytes;
        out.budget = st.budget;
        // Includes sounds the list has let go but a caller still holds, so the live bytes can
        // exceed the cached ones.
        for (const auto& [key, weak] : st.byKey)
            if (SampleRef live = weak.lock()) {
                ++out.liveSamples;
                out.liveBytes += audioBytes(*live);
            }
    }
    for (const Sample& s : samples_)
        if (!s.pcmDropped) out.liveBytes += audioBytes(s);
    return out;
}

}  // namespace tbx
