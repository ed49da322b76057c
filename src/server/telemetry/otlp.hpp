// Span export to an OTLP collector: OTLP/HTTP with protobuf bodies, configured by the standard
// OTEL_ variables, behind a batch span processor with its own export thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/expected.hpp"
#include "base/log.hpp"

namespace telemetry {

// The OTEL_ variables by name; an empty value counts as unset.
using OtelVariables = std::map<std::string, std::string, std::less<>>;

// Builds the exporter sink from `variables` without contacting the collector; an error
// text when the settings cannot be honoured (a compression setting, an unusable endpoint).
// The sink exports every sampled span that closes; destroying it drops what is still queued.
base::expected<std::shared_ptr<base::log::Sink>, std::string> build_otlp_exporter(
    const OtelVariables& variables);

}  // namespace telemetry
