/*
 * Turns the JSON text of a companion request into a typed value or an error text. Both public
 * readers go through read_body, which leaves the parsing to the codec and flattens its error to a
 * string; the codec_describe overloads supply the field table of each struct.
 */
#include "companion/requests.hpp"

#include "codec/codec.hpp"

namespace companion {

const codec::Record<PairRequest>& codec_describe(const PairRequest*) {
  // Static, so the table is built on the first call and the returned reference stays valid
  // afterwards.
  static const auto r = codec::Record<PairRequest>("PairRequest")
                            .field("device_id", &PairRequest::device_id)
                            .field("device_secret", &PairRequest::device_secret)
                            .field("device_name", &PairRequest::device_name, codec::optional);
  return r;
}

const codec::Record<InvokeRequest>& codec_describe(const InvokeRequest*) {
  static const auto r = codec::Record<InvokeRequest>("InvokeRequest")
                            .field("cmd", &InvokeRequest::cmd)
                            .field("args", &InvokeRequest::args, codec::defaulted);
  return r;
}

namespace {

template <class T>
common::Result<T, std::string> read_body(std::string_view body) {
  auto read = codec::from_json_text<T>(body);
  if (!read) return common::unexpected(read.error().to_string());
  return std::move(*read);
}

}  // namespace

common::Result<PairRequest, std::string> read_pair_request(std::string_view body) {
  return read_body<PairRequest>(body);
}

common::Result<InvokeRequest, std::string> read_invoke_request(std::string_view body) {
  return read_body<InvokeRequest>(body);
}

}  // namespace companion
