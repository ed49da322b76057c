// The name of a key-value cache snapshot file: a digest of the model file and the settings that
// shape the cache, so that a snapshot is only ever restored into a context it fits.
#pragma once

#include <optional>
#include <string>

#include "platform/file_stamp.hpp"
#include "toolkit/llm_llamacpp/config.hpp"

namespace toolkit::llm_llamacpp {

// 16 lower-case hexadecimal digits and ".bin"; `model` is the model file's stamp, none when it
// cannot be read.
std::string snapshot_file_name(const LlamaConfig& config,
                               const std::optional<platform::FileStamp>& model);

}  // namespace toolkit::llm_llamacpp
