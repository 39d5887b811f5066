#include "tsw_client/answers.hpp"

#include "tsw_client/answer_reader.hpp"

namespace tsw_client {

const codec::Record<GetResponse>& codec_describe(const GetResponse*) {
  static const auto r = codec::Record<GetResponse>("GetResponse")
                            .field("Result", &GetResponse::result)
                            .field("Message", &GetResponse::message, codec::optional)
                            .field("Value", &GetResponse::value, codec::optional)
                            .field("Values", &GetResponse::values, codec::optional);
  return r;
}

const codec::Record<ResultEnvelope>& codec_describe(const ResultEnvelope*) {
  static const auto r = codec::Record<ResultEnvelope>("ResultEnvelope")
                            .field("Result", &ResultEnvelope::result)
                            .field("Message", &ResultEnvelope::message, codec::optional);
  return r;
}

const codec::Record<GameInfo>& codec_describe(const GameInfo*) {
  static const auto r = codec::Record<GameInfo>("GameInfo")
                            .field("Worker", &GameInfo::worker)
                            .field("GameName", &GameInfo::game_name)
                            .field("GameBuildNumber", &GameInfo::game_build_number)
                            .field("APIVersion", &GameInfo::api_version)
                            .field("GameInstanceID", &GameInfo::game_instance_id);
  return r;
}

const codec::Record<InfoResponse>& codec_describe(const InfoResponse*) {
  static const auto r =
      codec::Record<InfoResponse>("InfoResponse").field("Meta", &InfoResponse::meta);
  return r;
}

namespace {

template <class T>
common::Result<T, TswError> decode_answer(std::string_view body) {
  return answer_reader::read_body<T>(body, [](const codec::Value& v, codec::Ctx& ctx, T& out) {
    return answer_reader::decode_record(v, ctx, out);
  });
}

}  // namespace

common::Result<GetResponse, TswError> decode_get_response(std::string_view body) {
  return decode_answer<GetResponse>(body);
}

common::Result<ResultEnvelope, TswError> decode_result_envelope(std::string_view body) {
  return decode_answer<ResultEnvelope>(body);
}

common::Result<InfoResponse, TswError> decode_info_response(std::string_view body) {
  return decode_answer<InfoResponse>(body);
}

common::Result<nlohmann::json, TswError> read_json_value(std::string_view body) {
  return answer_reader::read_body<nlohmann::json>(
      body, [](const codec::Value& v, codec::Ctx& ctx, nlohmann::json& out) {
        return codec::decode_json(v, ctx, out);
      });
}

}  // namespace tsw_client
