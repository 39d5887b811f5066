// The line protocol of the browser tests' desktop servers: one JSON request a line on standard
// input, one JSON line a answer (or event) on standard output.
#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/commands.hpp"
#include "engine_fixture.hpp"

namespace app_test::lines {

using nlohmann::json;

// Whole lines only: answers and engine events come from several threads.
inline void write_line(const json& line) {
  static std::mutex output;
  std::lock_guard lock(output);
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

inline void answer(const json& id, bool ok, const json& value) {
  json line = {{"id", id}};
  line[ok ? "ok" : "err"] = value;
  write_line(line);
}

// Answers requests until standard input ends: {"id", "cmd", "args"} through the desktop's command
// table, {"id": 1, "ok": value} or {"id": 1, "err": text}; `special` answers the requests of its
// own server and says whether the request was one of them.
inline void serve(const std::shared_ptr<app::commands::Context>& context,
                  const std::function<bool(const json& request, const json& id)>& special) {
  for (std::string text; std::getline(std::cin, text);) {
    const json request = json::parse(text, nullptr, false);
    if (!request.is_object()) {
      answer(nullptr, false, "not a JSON object");
      continue;
    }
    const json id = request.value("id", json());
    if (special(request, id)) continue;
    Answer reply;
    app::shell::Call call{request.value("cmd", ""), request.value("args", json::object()), "main",
                          "main", reply.reply()};
    if (!app::commands::invoke_handler(context, call)) {
      answer(id, false, "unknown command");
      continue;
    }
    const auto got = reply.wait();
    if (!got) {
      answer(id, false, "no answer");
      continue;
    }
    answer(id, got->first, json::parse(got->second, nullptr, false));
  }
}

}  // namespace app_test::lines
