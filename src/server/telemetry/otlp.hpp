// Span export to an OTLP collector: OTLP/HTTP with protobuf bodies, configured by the standard
// OTEL_ environment variables, behind a batch span processor with its own export thread.
#pragma once

#include <memory>
#include <string>

#include "base/expected.hpp"
#include "base/log.hpp"

namespace telemetry {

// Builds the exporter sink from the environment without contacting the collector; an error
// text when the settings cannot be honoured (a compression setting, an unusable endpoint).
// The sink exports every sampled span that closes; destroying it drops what is still queued.
base::expected<std::shared_ptr<base::log::Sink>, std::string> build_otlp_exporter();

}  // namespace telemetry
