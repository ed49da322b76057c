// How this process's telemetry code names itself to collectors and report services.
#pragma once

#include <string_view>

namespace telemetry {

inline constexpr std::string_view kSdkName = "tavu-telemetry";
inline constexpr std::string_view kSdkVersion = "0.1.0";

}  // namespace telemetry
