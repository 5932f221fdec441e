#pragma once

#include "platform/ml/helper/TorchModel.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace orv::ml::helper {

// The models the helper holds, shared by every window of the program: loading a file that
// is already loaded (same file, same contents on disk, same output name) hands out the
// same model again instead of reading it a second time. Each load is matched by one
// release. Called from every connection's thread.
class ModelRegistry {
public:
    struct Counts {
        uint32_t loaded = 0;    // models held now
        uint32_t filesRead = 0; // model files read since the helper started
    };

    std::variant<uint64_t, std::string> load(const std::string& path,
                                             const std::string& soleOutputName,
                                             const std::vector<wire::TensorView>& warmUpInputs);
    std::shared_ptr<TorchModel> find(uint64_t id) const;
    void release(uint64_t id);
    Counts counts() const;

private:
    struct Entry {
        std::string key;
        std::shared_ptr<TorchModel> model;
        int holders = 0;
    };

    // One load at a time: a second window asking for the same encoder waits for the first
    // load and then shares it.
    std::mutex m_loading;
    mutable std::mutex m_mutex;
    std::map<uint64_t, Entry> m_entries;
    std::map<std::string, uint64_t> m_idsByKey;
    uint64_t m_nextId = 1;
    uint32_t m_filesRead = 0;
};

} // namespace orv::ml::helper
