#include "tsw_client/answers.hpp"

#include "tsw_client/json_reader.hpp"

namespace tsw_client {

using json_reader::Failure;
using json_reader::Field;
using json_reader::Reader;

namespace {

template <class T, class F>
common::Result<T, TswError> decode_with(std::string_view body, F&& decode) {
  try {
    return json_reader::read_document<T>(body, std::forward<F>(decode));
  } catch (const Failure& failure) {
    return common::unexpected(TswError::decode(failure.description));
  }
}

GameInfo read_game_info(Reader& r) {
  GameInfo info;
  std::vector<Field> fields{
      {"Worker", true, [&](Reader& x) { info.worker = x.string_value(); }},
      {"GameName", true, [&](Reader& x) { info.game_name = x.string_value(); }},
      {"GameBuildNumber", true, [&](Reader& x) { info.game_build_number = x.u32_value(); }},
      {"APIVersion", true, [&](Reader& x) { info.api_version = x.u32_value(); }},
      {"GameInstanceID", true, [&](Reader& x) { info.game_instance_id = x.string_value(); }},
  };
  json_reader::read_record(r, "struct GameInfo", fields, fields.size());
  return info;
}

}  // namespace

common::Result<GetResponse, TswError> decode_get_response(std::string_view body) {
  return decode_with<GetResponse>(body, [](Reader& r) {
    GetResponse out;
    std::vector<Field> fields{
        {"Result", true, [&](Reader& x) { out.result = x.string_value(); }},
        {"Message", false, [&](Reader& x) { out.message = x.optional_string(); }},
        {"Value", false,
         [&](Reader& x) {
           nlohmann::json v = x.value();
           if (v.is_null())
             out.value.reset();
           else
             out.value = std::move(v);
         }},
        {"Values", false,
         [&](Reader& x) {
           if (x.at_null())
             out.values.reset();
           else
             out.values = x.object_map();
         }},
    };
    json_reader::read_record(r, "struct GetResponse", fields, fields.size());
    return out;
  });
}

common::Result<ResultEnvelope, TswError> decode_result_envelope(std::string_view body) {
  return decode_with<ResultEnvelope>(body, [](Reader& r) {
    ResultEnvelope out;
    std::vector<Field> fields{
        {"Result", true, [&](Reader& x) { out.result = x.string_value(); }},
        {"Message", false, [&](Reader& x) { out.message = x.optional_string(); }},
    };
    json_reader::read_record(r, "struct ResultEnvelope", fields, fields.size());
    return out;
  });
}

common::Result<InfoResponse, TswError> decode_info_response(std::string_view body) {
  return decode_with<InfoResponse>(body, [](Reader& r) {
    InfoResponse out;
    std::vector<Field> fields{
        {"Meta", true, [&](Reader& x) { out.meta = read_game_info(x); }},
    };
    json_reader::read_record(r, "struct InfoResponse", fields, fields.size());
    return out;
  });
}

common::Result<nlohmann::json, TswError> read_json_value(std::string_view body) {
  return decode_with<nlohmann::json>(body, [](Reader& r) { return r.value(); });
}

}  // namespace tsw_client
