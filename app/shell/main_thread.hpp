#pragma once

#include <functional>

namespace app::shell {

// Runs `fn` on the main thread (at once when already there is not assumed: always queued).
void on_main_thread(std::function<void()> fn);

}  // namespace app::shell
