// The strict reader's conversion point without the JSON library's full header, for record
// headers that declare how their records are read (the definitions include strict_json.hpp).
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kl::sj {

// Conv<T>::from(const nlohmann::json&) -> std::expected<T, std::string>
template <typename T>
struct Conv;

}  // namespace kl::sj
