// The application scheme, which serves the page and the bridge, and the asset scheme.
#include <libsoup/soup.h>

#include <exception>
#include <filesystem>
#include <optional>

#include "app/assets.hpp"
#include "app/crash_report.hpp"
#include "app/shell/bridge_script.hpp"
#include "app/shell/gtk_shell_impl.hpp"

namespace app::shell {

// Builds the whole response and finishes the request, so it may be called once for each request.
// g_bytes_new copies the content, which lets WebKit read the stream after `bytes` is gone.
void finish_request(WebKitURISchemeRequest* request, int status, std::string bytes,
                    const std::string& media_type,
                    std::initializer_list<std::pair<const char*, std::string>> headers) {
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  // The stream holds its own reference to the data.
  g_bytes_unref(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name, value.c_str());
  // The response takes ownership of the headers, so they are not freed here, unlike the response
  // and the stream below.
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The scheme callbacks are registered without user data and find the shell through this pointer.
// While it is null, both schemes refuse their requests.
GtkShell::Impl* serving_shell = nullptr;

namespace {

void refuse_request(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "page not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Sends the stream path and the call path to their own handlers and treats all other paths as
// pages. Exceptions from those two handlers are caught here because they must not unwind through
// WebKit's C code, which made the call.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  auto* impl = serving_shell;
  if (!impl) {
    refuse_request(request);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path != nullptr && std::string_view(path) == kStreamPath) {
    try {
      open_page_stream(*impl, request);
    } catch (...) {
      (void)report_caught(std::current_exception());
    }
    return;
  }
  if (path != nullptr && std::string_view(path) == kCallPath) {
    // Set by take_page_message, so that an exception thrown after the request was answered does
    // not finish it a second time.
    bool answered = false;
    try {
      take_page_message(*impl, request, answered);
    } catch (...) {
      (void)report_caught(std::current_exception());
      if (!answered) refuse_request(request);
    }
    return;
  }
  // A request without a path gets the page at "/".
  auto answer = assets::serve_page(path ? path : "/", impl->config.assets,
                                   impl->config.script_digests, impl->config.policy);
  if (!answer) {
    refuse_request(request);
    return;
  }
  if (answer->policy)
    finish_request(request, 200, std::move(answer->bytes), answer->media_type,
                   {{"Content-Security-Policy", *answer->policy}});
  else
    finish_request(request, 200, std::move(answer->bytes), answer->media_type, {});
}

// One request of the asset scheme: the file is read on a worker thread of GLib, the answer
// given back on the main thread, which never waits on the disk.
struct AssetJob {
  WebKitURISchemeRequest* request;  // a reference held until the answer is given
  std::string encoded;
  std::optional<std::string> range;
  std::optional<std::filesystem::path> scope;
  // Written by the worker thread and read on the main thread after the task has returned; the two
  // do not use it at the same time, so it needs no lock.
  assets::AssetAnswer answer;
};

// Error answers carry the allow-origin header too: without it the page, which has another origin,
// could not read the status or the text. Content-Range is added only when the answer has one.
void finish_asset(WebKitURISchemeRequest* request, assets::AssetAnswer answer) {
  const std::string origin(kAppOrigin);
  if (answer.status >= 400) {
    finish_request(request, answer.status, answer.error, "text/plain",
                   {{"Access-Control-Allow-Origin", origin}});
    return;
  }
  if (answer.content_range)
    finish_request(request, answer.status, std::move(answer.bytes), answer.media_type,
                   {{"Content-Range", *answer.content_range},
                    {"Accept-Ranges", "bytes"},
                    {"Access-Control-Allow-Origin", origin}});
  else
    finish_request(request, answer.status, std::move(answer.bytes), answer.media_type,
                   {{"Accept-Ranges", "bytes"}, {"Access-Control-Allow-Origin", origin}});
}

void serve_asset_scheme(WebKitURISchemeRequest* request, gpointer) {
  auto* impl = serving_shell;
  if (!impl) {
    refuse_request(request);
    return;
  }
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  constexpr std::string_view kPrefix = "asset://localhost/";
  std::string_view encoded = uri.starts_with(kPrefix) ? uri.substr(kPrefix.size()) : "";
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  // Everything the worker needs is copied into the job, as the request itself is used on the main
  // thread only. The extra reference keeps the request alive until the job is deleted.
  auto* job = new AssetJob{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                           std::string(encoded),
                           std::nullopt,
                           impl->options.sounds_dir,
                           {}};
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* r = soup_message_headers_get_one(h, "Range")) job->range = r;
  // The callback runs in the main context, where the task is made.
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* done = static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
        finish_asset(done->request, std::move(done->answer));
      },
      nullptr);
  // The task owns the job from here on, and this function releases the request together with it.
  // Neither the callback nor the worker may delete the job.
  g_task_set_task_data(task, job, [](gpointer p) {
    auto* done = static_cast<AssetJob*>(p);
    g_object_unref(done->request);
    delete done;
  });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer p, GCancellable*) {
    auto* work = static_cast<AssetJob*>(p);
    // An exception leaving this function would end the process. The answer is reset first so that
    // nothing half-filled remains; status 500 then takes the error branch of finish_asset.
    try {
      work->answer = assets::serve_asset(work->encoded, work->range, work->scope);
    } catch (...) {
      (void)report_caught(std::current_exception());
      work->answer = {};
      work->answer.status = 500;
      work->answer.error = "asset could not be read";
    }
    // Only signals completion, which queues the callback in the main context; the real result
    // travels in the job.
    g_task_return_boolean(t, TRUE);
  });
  // GLib holds its own reference while the task runs, so the creator's can be dropped now.
  g_object_unref(task);
}

}  // namespace

void register_schemes(WebKitWebContext* context) {
  // WebKit needs a terminated C string, which a string view does not promise, hence the temporary
  // std::string.
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), serve_app_scheme,
                                         nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(),
                                         serve_asset_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Module scripts load with crossorigin: the scheme must be secure and CORS-enabled.
  for (auto scheme : {kAppScheme, kAssetScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(scheme).c_str());
  }
}

}  // namespace app::shell
