// The bridge between the page and the shell: the page's script, its stream of answers and
// events, and its messages.
#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "app/shell/bridge_script.hpp"
#include "app/shell/gtk_shell_impl.hpp"
#include "app/shell/main_thread.hpp"
#include "logging/logging.hpp"

namespace app::shell {

namespace {

// What the bridge script sends once the page's first frame is on the screen.
constexpr std::string_view kPaintedMessage = R"({"painted":true})";

}  // namespace

// The page's stream of answers and events: frames written in order to one end of a socket
// pair, whose other end WebKit reads as the body of the page's request (the socket's writes
// raise no SIGPIPE once the page has gone). Each frame is its length as 4 bytes, most
// significant first, then its JSON text. Main thread only.
struct PageStream {
  GSocketConnection* writer = nullptr;
  std::deque<std::string> frames;
  bool writing = false;
  bool broken = false;

  PageStream() = default;
  PageStream(const PageStream&) = delete;
  PageStream& operator=(const PageStream&) = delete;
  ~PageStream() {
    if (writer == nullptr) return;
    g_io_stream_close(G_IO_STREAM(writer), nullptr, nullptr);
    g_object_unref(writer);
  }
};

void write_next_frame(const std::shared_ptr<PageStream>& stream) {
  if (stream->broken || stream->frames.empty()) {
    stream->writing = false;
    return;
  }
  stream->writing = true;
  const std::string& frame = stream->frames.front();
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(stream->writer));
  g_output_stream_write_all_async(
      out, frame.data(), frame.size(), G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<PageStream>> held(
            static_cast<std::shared_ptr<PageStream>*>(data));
        auto& s = *held;
        GError* error = nullptr;
        if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error)) {
          // The page is gone: what was still to be written is for nobody.
          g_error_free(error);
          s->broken = true;
          s->frames.clear();
          s->writing = false;
          return;
        }
        s->frames.pop_front();
        write_next_frame(s);
      },
      new std::shared_ptr<PageStream>(stream));
}

void send_frame(const std::shared_ptr<PageStream>& stream, std::string_view json) {
  if (!stream || stream->broken) return;
  const auto size = static_cast<std::uint32_t>(json.size());
  std::string frame;
  frame.reserve(4 + json.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  frame.append(json);
  stream->frames.push_back(std::move(frame));
  if (!stream->writing) write_next_frame(stream);
}

// Answers and events reach the page in the order they are sent, over the page's stream:
// evaluating script in the page would start a JavaScript engine in this process to hand back
// its result.
void GtkShell::Impl::send_event(std::string_view event, std::string_view json_payload) {
  if (!alive->load()) return;
  send_frame(page_stream, fmt::format("[2,{},{}]", nlohmann::json(event).dump(), json_payload));
}

// Answers go back on the main thread.
std::shared_ptr<Reply> GtkShell::Impl::reply_for(std::uint64_t id) {
  auto flag = alive;
  return std::make_shared<Reply>([this, flag, id](bool ok, std::string json) {
    on_main_thread([this, flag, id, ok, json = std::move(json)] {
      if (!flag->load()) return;
      send_frame(page_stream, fmt::format("[1,{},{},{}]", id, ok ? "true" : "false", json));
    });
  });
}

void GtkShell::Impl::dispatch(Call call, const permissions::Caller& caller) {
  if (!router) {
    call.reply->reject("the shell has no command router");
    return;
  }
  router->dispatch(std::move(call), caller);
}

// A message the shell cannot take, answered to its call.
void GtkShell::Impl::refuse_call(std::uint64_t id, const std::string& error) {
  LOG_WARN(kLogTarget, "refused a message of the page", {{"error", error}});
  reply_for(id)->reject(error);
}

void GtkShell::Impl::on_call(CallMessage message) {
  const char* uri = webkit_web_view_get_uri(view);
  permissions::Caller caller{"main", "main", uri != nullptr && is_page_of(options.page_origin, uri),
                             uri ? uri : ""};
  Call call;
  call.cmd = std::move(message.cmd);
  call.window_label = caller.window_label;
  call.webview_label = caller.webview_label;
  call.payload = std::move(message.payload);
  call.reply = reply_for(message.id);
  if (!setup_done) {
    waiting_calls.emplace_back(std::move(call), std::move(caller));
    return;
  }
  dispatch(std::move(call), caller);
}

WebKitUserContentManager* bridge_content(const config::AppConfig& config) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = bridge_script(config.updater.pubkey.empty());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  return content;
}

namespace {

// A request's body: its first `keep` bytes, and its whole size.
struct RequestBody {
  std::string head;
  std::size_t size = 0;
  bool read = true;
};

RequestBody read_request_body(WebKitURISchemeRequest* request, std::size_t keep) {
  RequestBody body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (in == nullptr) return body;
  std::vector<char> chunk(64 << 10);
  for (;;) {
    const gssize n = g_input_stream_read(in, chunk.data(), chunk.size(), nullptr, nullptr);
    if (n < 0) body.read = false;
    if (n <= 0) break;
    const auto got = static_cast<std::size_t>(n);
    body.size += got;
    if (body.head.size() < keep)
      body.head.append(chunk.data(), std::min(got, keep - body.head.size()));
  }
  g_object_unref(in);
  return body;
}

void answer_shell_request(WebKitURISchemeRequest* request, const std::string& origin, int status,
                          std::string text) {
  finish_request(request, status, std::move(text), "text/plain; charset=utf-8",
                 {{"Access-Control-Allow-Origin", origin}, {"Cache-Control", "no-store"}});
}

// The shell's own addresses of the application scheme answer only the program's own web view,
// and only a page of the origin the shell serves: WebKit writes the sender's origin into every
// request of another origin, which no page can change. Whether the page on show is the
// application's own is the router's to judge, as for every call.
bool from_own_page(GtkShell::Impl& impl, WebKitURISchemeRequest* request, std::string_view want) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  auto header = [&](const char* name) -> std::optional<std::string_view> {
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? std::optional<std::string_view>(value) : std::nullopt;
  };
  const auto sender = header("Origin");
  if (method != nullptr && method == want &&
      webkit_uri_scheme_request_get_web_view(request) == impl.view &&
      from_page_origin(sender, header("Referer"), kAppOrigin, impl.options.page_origin))
    return true;
  LOG_WARN(kLogTarget, "refused a request to the shell that is not the page's own",
           {{"method", method ? method : ""}, {"origin", std::string(sender.value_or(""))}});
  answer_shell_request(request, impl.options.page_origin, 403,
                       "only the application's own page may call the shell");
  return false;
}

}  // namespace

// The page's stream of answers and events: the body of this request, for as long as the page
// reads it. A page that opens one anew (a reload) takes the place of the one before.
void open_page_stream(GtkShell::Impl& impl, WebKitURISchemeRequest* request) {
  if (!from_own_page(impl, request, "GET")) return;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    answer_shell_request(request, impl.options.page_origin, 500, std::strerror(errno));
    return;
  }
  GSocket* writer = g_socket_new_from_fd(fds[1], nullptr);
  if (writer == nullptr) {
    ::close(fds[0]);
    ::close(fds[1]);
    answer_shell_request(request, impl.options.page_origin, 500, "the page's stream cannot open");
    return;
  }
  auto stream = std::make_shared<PageStream>();
  stream->writer = g_socket_connection_factory_create_connection(writer);
  g_object_unref(writer);
  GInputStream* reader = g_unix_input_stream_new(fds[0], TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(reader, -1);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", impl.options.page_origin.c_str());
  soup_message_headers_append(h, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(reader);
  // WebKit hands the page the response with the stream's first bytes.
  send_frame(stream, "[0]");
  impl.page_stream = std::move(stream);
}

// A message of the page's bridge, posted to the application scheme.
void take_page_message(GtkShell::Impl& impl, WebKitURISchemeRequest* request, bool& answered) {
  const std::string origin = impl.options.page_origin;
  auto answer = [&](int status, std::string text) {
    answered = true;
    answer_shell_request(request, origin, status, std::move(text));
  };
  if (!from_own_page(impl, request, "POST")) {
    answered = true;
    return;
  }
  auto body = read_request_body(request, kMaxMessageBytes + 1);
  if (!body.read) {
    answer(400, "the call could not be read");
    return;
  }
  if (body.size <= kMaxMessageBytes && body.head == kPaintedMessage) {
    answer(200, {});
    impl.on_painted();
    return;
  }
  common::Result<CallMessage, MessageFault> message =
      common::unexpected(oversized_message(body.head, body.size));
  if (body.size <= kMaxMessageBytes) message = read_call_message(body.head);
  // Without a call's id the request's own answer carries the refusal.
  if (!message && !message.error().id) {
    LOG_WARN(kLogTarget, "refused a message of the page", {{"error", message.error().error}});
    answer(400, message.error().error);
    return;
  }
  // The request is answered before the call runs: a plug-in may run a dialog's loop, close the
  // window or start the program anew.
  answer(200, {});
  if (!message)
    impl.refuse_call(*message.error().id, message.error().error);
  else
    impl.on_call(std::move(*message));
}

}  // namespace app::shell
