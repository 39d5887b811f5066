/*
 * Finds a page command by name and runs it as a task that answers the call. invoke_handler looks
 * the name up in a table gathered once from all module groups, moves the call into shared
 * ownership and spawns run_operation, which takes the engine and companion handles from the
 * context, awaits the row's operation and settles the reply. The companion server gets the same
 * rows as routes.
 */
#include "app/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/crash_report.hpp"

namespace app::commands {

namespace {

struct Table {
  std::vector<Row> rows;
  std::vector<std::string_view> names;
  std::vector<companion::commands::Route> routes;
  // Indices into `rows`, ordered by name length, then name, for the look-up.
  std::vector<std::size_t> by_length;
};

// Built on first use and never changed afterwards, so the spans and row pointers handed out stay
// valid until the program ends.
const Table& table() {
  static const Table t = [] {
    Table out;
    for (auto group : kGroups) {
      const auto rows = group();
      out.rows.insert(out.rows.end(), rows.begin(), rows.end());
    }
    for (const auto& row : out.rows) {
      out.names.push_back(row.name);
      out.routes.push_back({row.name, row.reach});
    }
    out.by_length.resize(out.rows.size());
    for (std::size_t i = 0; i < out.rows.size(); ++i) out.by_length[i] = i;
    // The length decides first: "zoo" comes before "area". The comparison in find_row must keep
    // this same order, or its binary search would miss names.
    auto key = [&](std::size_t i) { return std::pair(out.rows[i].name.size(), out.rows[i].name); };
    std::sort(out.by_length.begin(), out.by_length.end(),
              [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    return out;
  }();
  return t;
}

// Byte for byte; only names of the same length are compared. Allocates nothing.
const Row* find_row(std::string_view name) {
  const Table& t = table();
  auto it = std::lower_bound(t.by_length.begin(), t.by_length.end(), name,
                             [&](std::size_t i, std::string_view n) {
                               const auto& r = t.rows[i].name;
                               return std::pair(r.size(), r) < std::pair(n.size(), n);
                             });
  if (it == t.by_length.end() || t.rows[*it].name != name) return nullptr;
  return &t.rows[*it];
}

}  // namespace

// The parameters are taken by value so that the coroutine's frame owns them while it is suspended,
// after the caller has returned.
runtime::Task<void> run_operation(std::shared_ptr<Context> context, Operation operation,
                                  std::shared_ptr<shell::Call> call) {
  try {
    // Loaded once: the handle tested for null is the one the operation receives, and it keeps the
    // engine alive meanwhile.
    auto engine = context->engine.load();
    if (!engine) {
      call->reply->reject("the engine is not running yet");
      co_return;
    }
    // Built apart: g++ 12 mishandles class temporaries inside a co_await's operands.
    Handles handles{std::move(engine), context->companion.load()};
    Outcome outcome = co_await operation(std::move(handles), call);
    if (outcome) {
      call->reply->resolve_text(std::move(*outcome));
    } else {
      call->reply->reject(outcome.error());
    }
  } catch (...) {
    // The page's promise must settle even when the operation breaks.
    // The report's first line names only where it broke; the page is given what broke.
    const std::string message = report_caught(std::current_exception());
    const auto line_end = message.find('\n');
    // A message of one line is used whole; otherwise its first line is dropped and the rest
    // summarised.
    const std::string what =
        line_end == std::string::npos ? message : panic_summary(message.substr(line_end + 1));
    call->reply->reject(fmt::format("command {} failed: {}", call->cmd, what));
  }
}

bool Context::register_engine(std::shared_ptr<engine::Engine> handle) {
  // The exchange succeeds only while the stored handle is null, so of two callers at once just one
  // gets true.
  std::shared_ptr<engine::Engine> none;
  return engine.compare_exchange_strong(none, std::move(handle));
}

std::span<const Row> rows() { return table().rows; }

std::span<const std::string_view> command_names() { return table().names; }

std::span<const companion::commands::Route> companion_routes() { return table().routes; }

void install_companion_commands(const companion::CompanionServerContext& server,
                                const std::shared_ptr<engine::Engine>& engine) {
  companion::commands::install(server, engine, companion_routes());
}

std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

bool invoke_handler(const std::shared_ptr<Context>& context, shell::Call& call) {
  const Row* row = find_row(call.cmd);
  if (row == nullptr) return false;
  // The call is moved only once the name is found, which leaves a declined call intact for the
  // caller. After this line `call` is moved from and must not be used; the row belongs to the
  // table and stays valid.
  auto owned = std::make_shared<shell::Call>(std::move(call));
  (void)context->runtime->spawn(run_operation(context, row->run, std::move(owned)));
  // True means the task was spawned, not that the command has succeeded; its outcome goes through
  // the reply.
  return true;
}

}  // namespace app::commands
