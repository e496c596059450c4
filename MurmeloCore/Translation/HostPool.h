#pragma once
// Which pair sessions to keep: at most `limit` keys, least recently used first. It holds keys only;
// the owner stops the sessions of the keys it is told to evict.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace murmelo {

template <typename Key>
class HostPool {
public:
    explicit HostPool(long limit) : limit_(limit < 1 ? 1 : size_t(limit)) {}

    // Records a use of the key; returns the keys to evict, least recently used first (never this one).
    std::vector<Key> use(const Key& key) {
        remove(key);
        keys_.push_back(key);
        if (keys_.size() <= limit_) return {};
        const auto cut = keys_.begin() + long(keys_.size() - limit_);
        std::vector<Key> evicted(keys_.begin(), cut);
        keys_.erase(keys_.begin(), cut);
        return evicted;
    }
    void remove(const Key& key) { std::erase(keys_, key); }
    std::vector<Key> removeAll() {
        std::vector<Key> out;
        out.swap(keys_);
        return out;
    }

    size_t limit() const { return limit_; }
    const std::vector<Key>& keys() const { return keys_; }

private:
    size_t limit_;
    std::vector<Key> keys_;
};

} // namespace murmelo
