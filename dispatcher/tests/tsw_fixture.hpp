// A fake Train Sim World server with an empty tree, a client for it, and a runtime to run
// the direct input operations on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "dispatcher/direct_input.hpp"
#include "runtime/runtime.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"
#include "tsw_client/client.hpp"

namespace dispatcher_test {

// A node with the given path and input range and nothing else.
inline dispatcher::DirectInputNode node_at(std::string path, float min = 0.0f, float max = 1.0f,
                                           float default_value = 0.0f) {
  dispatcher::DirectInputNode n;
  n.path = std::move(path);
  n.minimum_input_value = min;
  n.maximum_input_value = max;
  n.default_input_value = default_value;
  return n;
}

class TswTest : public ::testing::Test {
 protected:
  TswTest() { server.clear_tree(); }

  template <class T>
  T run(runtime::Task<T> task) {
    auto result = rt->spawn(std::move(task)).wait_for(std::chrono::seconds(20));
    if (!result) throw std::runtime_error("task did not finish: " + result.error().to_string());
    return std::move(*result);
  }
  void run(runtime::Task<void> task) {
    auto result = rt->spawn(std::move(task)).wait_for(std::chrono::seconds(20));
    if (!result) throw std::runtime_error("task did not finish: " + result.error().to_string());
  }

  void endpoint(const std::string& node, const std::string& name, nlohmann::json value,
                bool writable = false) {
    server.add_endpoint(node,
                        fake_tsw::EndpointSpec{name, std::move(value), std::nullopt, writable, {}});
  }

  // The endpoint paths of the requests with this method, in order ("/get/" etc. removed).
  std::vector<std::string> requested(const std::string& method) const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.method != method) continue;
      const auto slash = r.path.find('/', 1);
      out.push_back(slash == std::string::npos ? r.path : r.path.substr(slash + 1));
    }
    return out;
  }

  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(4).value();
  fake_tsw::Server server;
  dispatcher::TswClientHandle client =
      tsw_client::TswClient::create(rt->executor(),
                                    {server.host(), server.port(), 1000, server.api_key(), {}})
          .value();
};

}  // namespace dispatcher_test
