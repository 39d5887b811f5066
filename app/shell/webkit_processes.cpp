#include <cstdlib>

#include "app/shell/gtk_shell_impl.hpp"

namespace app::shell {

namespace {

// Settings WebKit's processes take from the environment they inherit as they start. The user's
// own setting of each stands; ours are taken back once the processes have started, so that
// programs started later do not inherit them.
struct WebKitProcessSetting {
  const char* name;
  const char* value;
};
constexpr WebKitProcessSetting kWebKitProcessSettings[] = {
    // With nothing drawn through GL, GDK need not probe GL for its visuals as the display opens
    // (it loads the GL driver to do so), here and in the web process, which opens the display
    // through GDK.
    {"GDK_GL", "disable"},
    // JavaScriptCore's optimising compilers (DFG, and FTL above it) pay off for long-running
    // computation, which the page does not do: its code runs in short bursts on events, where
    // compiling it again costs more than it saves. Without them the web process holds 5 to
    // 16 MiB less and uses about a third less CPU while the DMI is drawn; the baseline compiler
    // still compiles the code that runs often.
    {"JSC_useDFGJIT", "false"},
    // The baseline compiler takes a function once it has run 10,000 times, not 500: most of the
    // page's code runs a few hundred times while views open and is not worth its compiled code.
    // The web process holds some 2.4 MiB less at the home view and 9 MiB less while the DMI is
    // drawn, whose code still gets compiled within seconds, at the same CPU; the idle window's
    // timers, run far more rarely, stay interpreted at some 0.1 % of a core more.
    {"JSC_thresholdForJITAfterWarmUp", "10000"},
#ifdef KESTRELINK_WEBKIT_VOICE
    // The voice of WebKit's speech synthesis that binds 31,000 of its own symbols as each
    // process starts, found at once when it is loaded first: each of WebKit's processes
    // starts some 20 ms sooner. WebKit links it in any case.
    {"LD_PRELOAD", KESTRELINK_WEBKIT_VOICE},
#endif
};

}  // namespace

std::vector<const char*> set_for_webkit_processes() {
  std::vector<const char*> set;
  for (const auto& setting : kWebKitProcessSettings)
    if (std::getenv(setting.name) == nullptr && ::setenv(setting.name, setting.value, 0) == 0)
      set.push_back(setting.name);
  return set;
}

void take_back(std::vector<const char*>& set) {
  for (const char* name : set) ::unsetenv(name);
  set.clear();
}

// WebKit's default context opens an EGL display in this process as it is made, which loads the
// GL driver (Mesa's software one maps its LLVM, some 50 MiB, and takes a fifth of a second to
// start); the page is drawn on the CPU, so this process needs none. libglvnd reads its list of
// drivers once, at that first use, and an empty list leaves the process without one. The user's
// own list stands, and WebKit's processes start later without ours (the web process needs its
// display).
WebKitWebContext* default_context_without_gl() {
  const bool none = std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES") == nullptr &&
                    std::getenv("__EGL_VENDOR_LIBRARY_DIRS") == nullptr &&
                    ::setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "", 0) == 0;
  WebKitWebContext* context = webkit_web_context_get_default();
  if (none) ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  return context;
}

}  // namespace app::shell
