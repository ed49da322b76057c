// What the Graph client tests share: a fake Graph, a runner with its HTTP client, and a client
// made for the fake with time limits of a second.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cloud/sharepoint/client/client.hpp"
#include "cloud/sharepoint/testing/fake_graph.hpp"
#include "cloud/sharepoint/testing/runner.hpp"

namespace sharepoint::client {

inline constexpr const char* kToken = "tok-5ecret";

class GraphTest : public ::testing::Test {
 protected:
  GraphTest() { sharepoint::testing::LogCapture::get().take(); }

  SharePointClient client(const std::string& base) const {
    using namespace std::chrono_literals;
    return SharePointClient(runner.http, kToken).with_base_url(base).with_limits({1s, 1s});
  }
  SharePointClient client() const { return client(graph.base_url()); }
  SiteDrive drive(const std::string& site = "site-1") const { return client().site_drive(site); }

  template <class F>
  auto run(F make) {
    return runner.run(std::move(make));
  }
  std::vector<sharepoint::testing::LogRecord> logs() {
    return sharepoint::testing::LogCapture::get().take();
  }
  // The records whose message is `message`.
  std::vector<sharepoint::testing::LogRecord> logged(std::string_view message) {
    std::vector<sharepoint::testing::LogRecord> out;
    for (auto& r : logs()) {
      if (r.message == message) out.push_back(std::move(r));
    }
    return out;
  }

  sharepoint::testing::FakeGraph graph;
  mutable sharepoint::testing::Runner runner;
};

using http::testing::Reply;
using sharepoint::testing::FakeGraph;
using ::testing::HasSubstr;
using ::testing::StartsWith;

}  // namespace sharepoint::client
