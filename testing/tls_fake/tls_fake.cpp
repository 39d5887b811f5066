/*
 * Makes short-lived certificates with OpenSSL and serves HTTPS with them on loopback. An Authority
 * keeps its key and self-signed certificate so that issue can sign server certificates, whose PEM
 * pair goes into an HttpsServer's TLS context. The server's constructor binds the port, queues the
 * accept loop and starts one thread, which runs that loop, a coroutine per connection and the
 * handler, so a slow handler holds up other connections. Callers share the request log under a
 * mutex and the failure count as an atomic. Destruction stops the loop and joins the thread; the
 * handler is not called after that.
 */
#include "testing/tls_fake/tls_fake.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tls_fake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("tls_fake: ") + what);
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The issuer's certificate is at hand because "keyid:always" copies the key identifier from it,
// while "hash" is computed from the public key of `cert`, which must therefore be set already.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// Fills in what a root and a server certificate share and leaves it without issuer, extensions and
// signature. The caller adds these and signs last, since the signature covers all the rest.
CertPtr new_certificate(std::string_view common_name, EVP_PKEY* subject_key) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clears the sign bit so that the serial number stays positive within its 8 bytes: a first byte
  // of 0xFF becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // OpenSSL is told to find the length itself (-1), which needs a terminating NUL that a
  // string_view does not promise.
  const std::string cn(common_name);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key is written unencrypted, so the server's TLS context can
  // load it without a password callback.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

struct Authority::Keys {
  KeyPtr key;
  CertPtr cert;
};

Authority::Authority(std::unique_ptr<Keys> keys, std::string pem)
    : keys_(std::move(keys)), certificate_pem_(std::move(pem)) {}
// The destructor and the moves are defaulted here, where Keys is complete; in the header
// unique_ptr could not delete it.
Authority::~Authority() = default;
Authority::Authority(Authority&&) noexcept = default;
Authority& Authority::operator=(Authority&&) noexcept = default;

Authority Authority::create(std::string_view common_name) {
  auto keys = std::make_unique<Keys>();
  keys->key = new_key();
  keys->cert = new_certificate(common_name, keys->key.get());
  X509_set_issuer_name(keys->cert.get(), X509_get_subject_name(keys->cert.get()));
  add_extension(keys->cert.get(), keys->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(keys->cert.get(), keys->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Has to be on the root before issue runs, as the authority key identifier of each issued
  // certificate is taken from it.
  add_extension(keys->cert.get(), keys->cert.get(), NID_subject_key_identifier, "hash");
  // X509_sign returns the signature's size, and 0 when it fails.
  check(X509_sign(keys->cert.get(), keys->key.get(), EVP_sha256()) > 0, "signing");
  std::string pem = pem_of(keys->cert.get());
  return Authority(std::move(keys), std::move(pem));
}

// Makes a fresh key pair on each call and only reads the authority's own, so one authority can
// serve several servers. A name list that OpenSSL cannot parse throws from add_extension.
Identity Authority::issue(std::string_view subject_alt_names) const {
  KeyPtr key = new_key();
  CertPtr cert = new_certificate("Kestrelink Test Server", key.get());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
  add_extension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
  add_extension(cert.get(), keys_->cert.get(), NID_subject_alt_name,
                std::string(subject_alt_names));
  check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "signing");
  return {pem_of(cert.get()), pem_of(key.get())};
}

struct HttpsServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(Identity identity, Handler h)
      : tls(asio::ssl::context::tls_server), acceptor(io), handler(std::move(h)) {
    tls.use_certificate_chain(asio::buffer(identity.certificate_pem));
    tls.use_private_key(asio::buffer(identity.key_pem), asio::ssl::context::pem);
    // Port 0 lets the system choose a free one, which is why `port` is read back only after bind.
    // As the socket already listens here, a client may connect before the server's thread runs; it
    // waits in the backlog.
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(at.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // An accept error ends the loop for good; connections already being served go on.
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
    asio::ssl::stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls);
    // Bounds the handshake. A client that connects and stays silent for 5 seconds counts as a
    // failed handshake too.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    if (hec) {
      ++failed;
      co_return;
    }
    std::optional<std::string> sni;
    // The name belongs to the SSL object, so it is copied. It is null when the client sent none,
    // and is settled once per connection, so each request on it records the same value.
    if (const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name))
      sni = name;
    // Lives outside the loop because a read may take in bytes of the next request, which the next
    // round needs.
    beast::flat_buffer buffer;
    for (;;) {
      beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
      bhttp::request<bhttp::string_body> request;
      auto [rec, n] = co_await bhttp::async_read(stream, buffer, request, kTuple);
      (void)n;
      // The client closing, the deadline passing and a malformed request all end here, with
      // nothing logged or answered.
      if (rec) co_return;
      HttpsRequest seen{std::string(request.method_string()), std::string(request.target()), sni,
                        std::string(request[bhttp::field::accept])};
      {
        // Logged before the handler runs, so a client that has its answer finds the request in
        // requests(). The lock ends before the handler and before the next co_await, which could
        // otherwise suspend with the mutex held.
        std::lock_guard lock(mutex);
        log.push_back(seen);
      }
      const HttpsReply reply = handler(seen);
      bhttp::response<bhttp::string_body> response(static_cast<bhttp::status>(reply.status),
                                                   request.version());
      response.set(bhttp::field::content_type, reply.content_type);
      response.body() = reply.body;
      response.keep_alive(request.keep_alive() && !reply.declared_length);
      // Sets Content-Length from the real body, so it must come before the false length below,
      // which it would overwrite.
      response.prepare_payload();
      if (reply.declared_length) {
        // With a 10-byte body and a declared length of 100, the client goes on waiting for 90
        // bytes that never come. The header is written alone and the body raw after it.
        response.content_length(*reply.declared_length);
        bhttp::response_serializer<bhttp::string_body> head(response);
        auto [hec2, head_written] = co_await bhttp::async_write_header(stream, head, kTuple);
        (void)head_written;
        if (!hec2) co_await asio::async_write(stream, asio::buffer(reply.body), kTuple);
        if (reply.stall > std::chrono::milliseconds::zero()) {
          // A timer of its own: the stream's deadline only acts on pending stream operations, so a
          // stall may last longer than 5 seconds.
          asio::steady_timer silent(io, reply.stall);
          co_await silent.async_wait(kTuple);
        }
        // Cut short: no TLS close either, as a dropped connection would.
        beast::get_lowest_layer(stream).close();
        co_return;
      }
      auto [wec, written] = co_await bhttp::async_write(stream, response, kTuple);
      (void)written;
      if (wec || !request.keep_alive()) break;
    }
    // Tells the client that the stream ended in order; the result is dropped, as the connection is
    // over either way.
    co_await stream.async_shutdown(kTuple);
  }

  // Comes before the acceptor, which is built on it, so that it is constructed first and destroyed
  // after it.
  asio::io_context io;
  asio::ssl::context tls;
  tcp::acceptor acceptor;
  Handler handler;
  std::uint16_t port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<HttpsRequest> log;
  std::atomic<std::size_t> failed{0};
};

HttpsServer::HttpsServer(Identity identity, Handler handler)
    : impl_(std::make_shared<Impl>(std::move(identity), std::move(handler))) {
  // Queued before the thread starts, since run() returns at once when it has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

HttpsServer::~HttpsServer() {
  // A handler call under way still finishes before join returns. The server must not be destroyed
  // from its own handler, where the thread would join itself.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t HttpsServer::port() const { return impl_->port; }

std::string HttpsServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<HttpsRequest> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t HttpsServer::failed_handshakes() const { return impl_->failed.load(); }

}  // namespace tls_fake
