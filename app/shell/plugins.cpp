// The plug-ins the shell answers itself: window, event, app, opener, process, window-state
// and dialog.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "app/shell/gtk_shell_impl.hpp"
#include "logging/logging.hpp"

namespace app::shell {

namespace {

// A missing key, a value of another type and arguments that are not an object all give an empty
// string, so callers test for emptiness and cannot tell an absent argument from an empty one.
std::string string_arg(const nlohmann::json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string())
    return args[key].get<std::string>();
  return {};
}

// A payload of raw bytes reads as an empty object. That object is static so that the returned
// reference stays valid; otherwise the reference points into `call` and must not outlive it.
const nlohmann::json& json_payload(const Call& call) {
  static const nlohmann::json empty = nlohmann::json::object();
  if (auto* j = std::get_if<nlohmann::json>(&call.payload)) return *j;
  return empty;
}

// A plug-in that answers from the shell itself.
class ShellPlugin : public Plugin {
 public:
  explicit ShellPlugin(GtkShell::Impl& s) : s_(s) {}

 protected:
  // Held by reference: the shell's Impl has to outlive each plug-in made for it.
  GtkShell::Impl& s_;
};

// Commands that give a value, and "close", answer and return inside their branch; the others fall
// through to the shared null answer at the end. Returning false means the command is unknown here,
// and the reply is then left unanswered for the caller to deal with.
class WindowPlugin final : public ShellPlugin {
 public:
  using ShellPlugin::ShellPlugin;
  std::string_view name() const override { return "window"; }
  bool handle(std::string_view cmd, Call& call,
              const std::vector<permissions::CommandGrant>&) override {
    GtkWindow* w = GTK_WINDOW(s_.window);
    // GTK gives no GdkWindow until the widget is realized; `maximized` is then false, and a toggle
    // maximizes.
    GdkWindow* gw = gtk_widget_get_window(s_.window);
    const bool maximized = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_MAXIMIZED);
    if (cmd == "minimize") {
      gtk_window_iconify(w);
    } else if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
      if (maximized)
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
    } else if (cmd == "close") {
      // Answered before the close, because closing the window can take down the page that waits
      // for this answer.
      call.reply->resolve(nullptr);
      gtk_window_close(w);
      return true;
    } else if (cmd == "start_dragging") {
      // The window manager takes over the drag from the pointer's position on the screen, passed
      // with button 1, the primary one. Without a seat or a pointer no drag starts, and the call
      // still gets its null answer.
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      gint x = 0, y = 0;
      if (pointer && gw) gdk_device_get_position(pointer, nullptr, &x, &y);
      if (pointer) gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    } else if (cmd == "is_maximized") {
      call.reply->resolve(maximized);
      return true;
    } else if (cmd == "is_decorated") {
      call.reply->resolve(static_cast<bool>(gtk_window_get_decorated(w)));
      return true;
    } else if (cmd == "is_always_on_top") {
      // Answered from the flag the shell keeps itself, not by asking GDK; code that changes the
      // window's stacking has to keep the flag in step.
      call.reply->resolve(s_.keep_above);
      return true;
    } else if (cmd == "inner_size" || cmd == "outer_size") {
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      call.reply->resolve({{"width", width}, {"height", height}});
      return true;
    } else if (cmd == "title") {
      // GTK returns null for a window that has no title, and the page gets an empty string for it.
      call.reply->resolve(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
      return true;
    } else {
      return false;
    }
    call.reply->resolve(nullptr);
    return true;
  }
};

class EventPlugin final : public ShellPlugin {
 public:
  using ShellPlugin::ShellPlugin;
  std::string_view name() const override { return "event"; }
  bool handle(std::string_view cmd, Call& call,
              const std::vector<permissions::CommandGrant>&) override {
    const auto& args = json_payload(call);
    if (cmd == "listen") {
      const std::string event = string_arg(args, "event");
      if (!valid_event_name(event)) {
        call.reply->reject("invalid event name");
        return true;
      }
      // Nothing is recorded about the listener here: the page only gets a number. The atomic
      // increment returns the previous value, so two calls are not given the same one, and
      // "unlisten" needs no more than an acknowledgement.
      call.reply->resolve(s_.next_listener.fetch_add(1));
    } else if (cmd == "unlisten") {
      call.reply->resolve(nullptr);
    } else if (cmd == "emit" || cmd == "emit_to") {
      const std::string event = string_arg(args, "event");
      if (!valid_event_name(event)) {
        call.reply->reject("invalid event name");
        return true;
      }
      // An event without a payload is sent with JSON null. contains() is false for arguments that
      // are not an object, so the const lookup is made only for a key that exists, which
      // nlohmann::json requires.
      const auto payload = args.contains("payload") ? args["payload"] : nlohmann::json();
      s_.send_event(event, payload.dump());
      call.reply->resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }
};

class AppPlugin final : public ShellPlugin {
 public:
  using ShellPlugin::ShellPlugin;
  std::string_view name() const override { return "app"; }
  bool handle(std::string_view cmd, Call& call,
              const std::vector<permissions::CommandGrant>&) override {
    if (cmd == "name")
      call.reply->resolve(std::string(s_.config.product_name));
    else if (cmd == "version")
      call.reply->resolve(std::string(s_.config.version_text));
    else if (cmd == "identifier")
      call.reply->resolve(std::string(s_.config.identifier));
    else
      return false;
    return true;
  }
};

// The one plug-in here that reads the grants: a command being allowed is not enough, as its URL
// must also pass the check against them.
class OpenerPlugin final : public ShellPlugin {
 public:
  using ShellPlugin::ShellPlugin;
  std::string_view name() const override { return "opener"; }
  bool handle(std::string_view cmd, Call& call,
              const std::vector<permissions::CommandGrant>& grants) override {
    if (cmd != "open_url") return false;
    const auto& args = json_payload(call);
    const std::string url = string_arg(args, "url");
    std::optional<std::string> program;
    if (args.is_object() && args.contains("with") && args["with"].is_string())
      program = args["with"].get<std::string>();
    // A returned value is the text of the refusal. This has to stay ahead of open_url, which makes
    // no check of its own.
    if (auto refused =
            permissions::check_open_url(permissions::permission_table(), grants, url, program)) {
      call.reply->reject(*refused);
      return true;
    }
    s_.open_url(url);
    call.reply->resolve(nullptr);
    return true;
  }
};

class ProcessPlugin final : public ShellPlugin {
 public:
  using ShellPlugin::ShellPlugin;
  std::string_view name() const override { return "process"; }
  bool handle(std::string_view cmd, Call& call,
              const std::vector<permissions::CommandGrant>&) override {
    const auto& args = json_payload(call);
    if (cmd == "exit") {
      // Set before the window is closed. Anything but an integer counts as 0: {"code": 3} exits
      // with 3, while {"code": "3"} and a missing code exit with 0.
      s_.exit_code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                         ? args["code"].get<int>()
                         : 0;
      call.reply->resolve(nullptr);
      s_.close_window();
    } else if (cmd == "restart") {
      // A successful execv replaces the process at once, without running destructors or exit
      // handlers, so the shell's finishing work has to come before it.
      s_.finish();
      std::string path = program_path();
      if (path.empty()) {
        call.reply->reject("cannot find the program to restart");
        return true;
      }
      // execv wants writable strings, hence the non-const `path`, and a null pointer at the end of
      // the list. Only the program's path is handed on, not the arguments of the current run.
      char* argv[] = {path.data(), nullptr};
      ::execv(path.c_str(), argv);
      // Reached only when execv failed, as it does not return on success; errno still holds its
      // reason.
      call.reply->reject(fmt::format("restart failed: {}", std::strerror(errno)));
    } else {
      return false;
    }
    return true;
  }
};

class WindowStatePlugin final : public ShellPlugin {
 public:
  using ShellPlugin::ShellPlugin;
  std::string_view name() const override { return "window-state"; }
  bool handle(std::string_view cmd, Call& call,
              const std::vector<permissions::CommandGrant>&) override {
    if (cmd == "filename")
      call.reply->resolve(std::string(window_state::kFileName));
    else if (cmd == "save_window_state") {
      if (s_.save_state())
        call.reply->resolve(nullptr);
      else
        call.reply->reject("failed to save the window state");
    } else if (cmd == "restore_state") {
      s_.restore_state();
      call.reply->resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }
};

// Native dialogs. Open and save run their own loop and answer the chosen path (null when
// cancelled); filters are [{name, extensions}].
class DialogPlugin final : public ShellPlugin {
 public:
  using ShellPlugin::ShellPlugin;
  std::string_view name() const override { return "dialog"; }
  bool handle(std::string_view cmd, Call& call,
              const std::vector<permissions::CommandGrant>&) override {
    // The options come as {options: {...}} or at the top level.
    const auto& top = json_payload(call);
    // Both branches name existing values, so `args` is a reference and nothing is copied.
    // {"options": {"title": "A"}} and {"title": "A"} both give the title "A"; an "options" that is
    // not an object is passed over and the top level is used.
    const auto& args = top.is_object() && top.contains("options") && top["options"].is_object()
                           ? top["options"]
                           : top;
    GtkWindow* parent = GTK_WINDOW(s_.window);
    s_.apply_theme();
    if (cmd == "message") {
      const std::string text = string_arg(args, "message");
      const std::string title = string_arg(args, "title");
      // The text goes in as an argument of "%s", so a percent sign in the page's message is shown
      // as it is and not read as a format.
      GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
      if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
      // Runs a nested main loop until the user responds, so other main-thread work can run while
      // this call is still on the stack. The dialog is not destroyed by it, hence the next line.
      gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
      call.reply->resolve(true);
      return true;
    }
    if (cmd != "open" && cmd != "save") return false;
    const bool save = cmd == "save";
    // The temporary string behind c_str() lives until the end of this whole statement, long enough
    // for GTK to copy the title. An empty title is passed as null, which lets GTK choose its own.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        string_arg(args, "title").empty() ? nullptr : string_arg(args, "title").c_str(), parent,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    const std::string default_path = string_arg(args, "defaultPath");
    if (!default_path.empty() && save) {
      // Saving suggests a file name only: "/home/me/list.txt" puts "list.txt" into the name field.
      // Opening, below, hands GTK the full path to select. The base name is a new string that must
      // be freed.
      gchar* name = g_path_get_basename(default_path.c_str());
      gtk_file_chooser_set_current_name(fc, name);
      g_free(name);
    } else if (!default_path.empty()) {
      gtk_file_chooser_set_filename(fc, default_path.c_str());
    }
    if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
      for (const auto& f : args["filters"]) {
        // A new filter has a floating reference, which the chooser takes over when the filter is
        // added, so it is not released here. The extension "png" becomes the pattern "*.png";
        // entries that are not strings are skipped.
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, string_arg(f, "name").c_str());
        if (f.contains("extensions") && f["extensions"].is_array())
          for (const auto& e : f["extensions"])
            if (e.is_string())
              gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    if (response == GTK_RESPONSE_ACCEPT) {
      // May be null when the choice has no local path; answer_chosen_path then answers null, as
      // for a cancelled dialog. The string belongs to this function and is freed after the answer.
      char* file = gtk_file_chooser_get_filename(fc);
      answer_chosen_path(*call.reply, file);
      g_free(file);
    } else {
      call.reply->resolve(nullptr);
    }
    // A native chooser is not a widget, so it is released by its reference and not with
    // gtk_widget_destroy.
    g_object_unref(chooser);
    return true;
  }
};

}  // namespace

// A failed launch ends in the log and is not reported to the caller, so the opener plug-in still
// answers null for it.
void GtkShell::Impl::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    LOG_WARN(kLogTarget, "failed to open a link in the browser",
             {{"url", url}, {"error", error ? error->message : ""}});
    if (error) g_error_free(error);
  }
}

std::vector<std::shared_ptr<Plugin>> shell_plugins(GtkShell::Impl& impl) {
  return {std::make_shared<AppPlugin>(impl),     std::make_shared<DialogPlugin>(impl),
          std::make_shared<EventPlugin>(impl),   std::make_shared<OpenerPlugin>(impl),
          std::make_shared<ProcessPlugin>(impl), std::make_shared<WindowStatePlugin>(impl),
          std::make_shared<WindowPlugin>(impl)};
}

}  // namespace app::shell
