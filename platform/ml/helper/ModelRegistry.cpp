/*
 * Keeps one TorchModel per file state and output name, and counts its holders. m_loading lets one
 * load run at a time, so a second request for the same key finds the first's entry and only adds a
 * holder. m_mutex guards the maps, so find, release and counts are not held up while a file is
 * read.
 */
#include "platform/ml/helper/ModelRegistry.h"

#include <cstdlib>
#include <sys/stat.h>

namespace orv::ml::helper {

namespace {

// Identifies a model file as it is now: a file replaced on disk is a different model.
std::string keyOf(const std::string& path, const std::string& soleOutputName)
{
    // realpath lets two paths to one file share a key; when it fails, the path as given is used.
    char* resolved = realpath(path.c_str(), nullptr);
    std::string key = resolved ? resolved : path;
    free(resolved);
    struct stat info {};
    // Size, nanosecond modification time and inode make a file rewritten on disk a new key; when
    // stat fails, the key is the path and the name alone.
    if (stat(key.c_str(), &info) == 0)
        key += '\n' + std::to_string(info.st_size) + '\n' + std::to_string(info.st_mtim.tv_sec) +
               '.' + std::to_string(info.st_mtim.tv_nsec) + '\n' + std::to_string(info.st_ino);
    return key + '\n' + soleOutputName;
}

} // namespace

std::variant<uint64_t, std::string>
ModelRegistry::load(const std::string& path, const std::string& soleOutputName,
                    const std::vector<wire::TensorView>& warmUpInputs)
{
    std::lock_guard loading(m_loading);
    const std::string key = keyOf(path, soleOutputName);
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_idsByKey.find(key); found != m_idsByKey.end()) {
            ++m_entries[found->second].holders;
            return found->second;
        }
    }
    // The file is read without m_mutex, so find and release keep working meanwhile.
    TorchModel::LoadResult loaded = TorchModel::load(path, soleOutputName, warmUpInputs);
    std::lock_guard lock(m_mutex);
    // Failed reads count as files read too.
    ++m_filesRead;
    if (auto* error = std::get_if<std::string>(&loaded))
        return *error;
    const uint64_t id = m_nextId++;
    m_entries[id] = {key, std::move(std::get<std::unique_ptr<TorchModel>>(loaded)), 1};
    m_idsByKey[key] = id;
    return id;
}

std::shared_ptr<TorchModel> ModelRegistry::find(uint64_t id) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(id);
    return found == m_entries.end() ? nullptr : found->second.model;
}

void ModelRegistry::release(uint64_t id)
{
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(id);
    // Unknown ids are ignored; the entry goes with its last holder, while shared_ptrs from find
    // keep the model alive.
    if (found == m_entries.end() || --found->second.holders > 0)
        return;
    m_idsByKey.erase(found->second.key);
    m_entries.erase(found);
}

ModelRegistry::Counts ModelRegistry::counts() const
{
    std::lock_guard lock(m_mutex);
    return {uint32_t(m_entries.size()), m_filesRead};
}

} // namespace orv::ml::helper
