/*
 * Declares the answer records to the codec and turns answer bodies into them. Get and set answers
 * are first tried by PlainAnswer, one forward pass over the body that either reads all of it or
 * gives up. When it gives up, its half-filled record is dropped and the codec reads the same body
 * from the start, so a fault's description comes from the codec. Info answers and free JSON go
 * straight to the codec, the only road that is given the stop check.
 */
#include "tsw_client/answers.hpp"

#include <charconv>
#include <cstdint>

#include "tsw_client/answer_reader.hpp"

namespace tsw_client {

// The pointer only picks the overload: decode_record passes a null one and it is never read. The
// description is built on the first call and then shared, so the returned reference stays valid. A
// field without codec::optional must be present, here "Result" alone.
const codec::Record<GetResponse>& codec_describe(const GetResponse*) {
  static const auto r = codec::Record<GetResponse>("GetResponse")
                            .field("Result", &GetResponse::result)
                            .field("Message", &GetResponse::message, codec::optional)
                            .field("Value", &GetResponse::value, codec::optional)
                            .field("Values", &GetResponse::values, codec::optional);
  return r;
}

// Two fields count for the array form, though one is optional: ["Success"] is refused by
// decode_record with length 1 against 2, while ["Success",null] has the full count.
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
common::Result<T, TswError> decode_answer(std::string_view body, const StopCheck& stop) {
  // Going through decode_record and not codec::decode is what brings in the array form's count
  // check.
  return answer_reader::read_body<T>(
      body,
      [](const codec::Value& v, codec::Ctx& ctx, T& out) {
        return answer_reader::decode_record(v, ctx, out);
      },
      stop);
}

}  // namespace

namespace {

// The game's everyday answer, such as {"Result":"Success","Values":{"InputValue":0.5}}, read
// straight from the body without the codec's tree. It takes only what it reads exactly as
// the codec does: one object of the record's own keys, each once; printable ASCII texts
// without escapes; short plain numbers; scalars alone under "Value" and "Values". Anything
// else, and so every fault, is left to the codec's reader, which also describes the fault.
class PlainAnswer {
 public:
  // Only a view is kept, so the body must outlive this object and the texts it hands out.
  explicit PlainAnswer(std::string_view body) : s_(body) {}

  // The whole body is one object; member(key) is called at each member's value and reads it,
  // or returns false.
  template <class Member>
  bool object(Member&& member) {
    space();
    if (!members(member)) return false;
    space();
    return i_ == s_.size();
  }

  bool text(std::string_view& out) {
    if (!eat('"')) return false;
    const std::size_t begin = i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const auto c = static_cast<unsigned char>(s_[i_]);
      // Bytes outside 0x20 to 0x7E end the attempt, so UTF-8 need not be checked here: an "é"
      // arrives as C3 A9 and sends the whole body to the codec.
      if (c < 0x20 || c > 0x7E || c == '\\') return false;
      ++i_;
    }
    if (i_ == s_.size()) return false;
    // The result is a view into the body without its quotes; callers copy what they keep.
    out = s_.substr(begin, i_ - begin);
    ++i_;
    return true;
  }

  bool null() { return word("null"); }

  bool scalar(nlohmann::json& out) {
    if (i_ == s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') {
      std::string_view t;
      if (!text(t)) return false;
      out = std::string(t);
      return true;
    }
    if (c == 't' || c == 'f') {
      const bool b = c == 't';
      // The value is set before the word is checked, which does no harm because a false return
      // discards the whole record.
      out = b;
      return word(b ? "true" : "false");
    }
    if (c == 'n') {
      out = nullptr;
      return null();
    }
    return number(out);
  }

  // {"key": scalar, ...}; a later key replaces an earlier one.
  bool scalar_map(nlohmann::json::object_t& out) {
    return members([&](std::string_view key) { return scalar(out[std::string(key)]); });
  }

 private:
  template <class Member>
  bool members(Member&& member) {
    if (!eat('{')) return false;
    space();
    if (eat('}')) return true;
    do {
      space();
      std::string_view key;
      // After a comma a key must follow, so {"a":1,} fails here at the closing brace.
      if (!text(key)) return false;
      space();
      if (!eat(':')) return false;
      space();
      if (!member(key)) return false;
      space();
    } while (eat(','));
    return eat('}');
  }
  // -?(0|[1-9][0-9]*)(.[0-9]+)?, at most 18 characters: no exponent, no range to judge, and
  // "-0", which reads as a float, left out.
  bool number(nlohmann::json& out) {
    const std::size_t begin = i_;
    const bool negative = eat('-');
    const std::size_t digits = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    const std::size_t whole = i_ - digits;
    // At least one digit, and no leading zero: "0" and "0.5" pass, "05" and "-" do not.
    if (whole == 0 || (whole > 1 && s_[digits] == '0')) return false;
    bool fraction = false;
    if (eat('.')) {
      fraction = true;
      const std::size_t after = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      if (i_ == after) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) return false;
    const std::string_view token = s_.substr(begin, i_ - begin);
    if (token.size() > 18) return false;
    if (fraction) {
      double d = 0;
      auto r =
          std::from_chars(token.data(), token.data() + token.size(), d, std::chars_format::general);
      if (r.ec != std::errc()) return false;
      out = d;
      return true;
    }
    std::uint64_t u = 0;
    // The result needs no check: at least one digit is there, and the 18 characters allowed above
    // hold at most 999999999999999999, which fits both the unsigned type and the signed one used
    // for negatives.
    std::from_chars(s_.data() + digits, s_.data() + i_, u);
    if (!negative) {
      // A whole number from zero up is stored as unsigned and a negative one as signed, the same
      // split nlohmann's own parser makes.
      out = u;
      return true;
    }
    if (u == 0) return false;
    out = -static_cast<std::int64_t>(u);
    return true;
  }

  bool word(std::string_view w) {
    // substr throws only for a start beyond the end, and i_ never passes s_.size(), so at the end
    // of the body this compares an empty text and fails.
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// "Result" and "Message", the members both records share; false for any other key.
template <class Answer>
bool verdict_member(PlainAnswer& in, std::string_view key, Answer& out, bool& result,
                    bool& message) {
  std::string_view t;
  if (key == "Result" && !result) {
    // The flag is set at the first sight of the key; a second "Result" then matches neither branch
    // and returns false, which leaves the duplicate to the codec.
    result = true;
    if (!in.text(t)) return false;
    out.result = t;
    return true;
  }
  if (key == "Message" && !message) {
    message = true;
    if (in.null()) return true;
    if (!in.text(t)) return false;
    out.message = std::string(t);
    return true;
  }
  return false;
}

// The unnamed pointer only selects the overload for decode_plain_first.
std::optional<GetResponse> read_plain(std::string_view body, GetResponse*) {
  PlainAnswer in(body);
  GetResponse out;
  bool result = false, message = false, value = false, values = false;
  const bool read = in.object([&](std::string_view key) {
    if (key == "Value" && !value) {
      value = true;
      nlohmann::json v;
      if (!in.scalar(v)) return false;
      // A null "Value" leaves the member absent, the same as a missing one; TswClient::get relies
      // on this to go on to "Values".
      if (!v.is_null()) out.value = std::move(v);
      return true;
    }
    if (key == "Values" && !values) {
      values = true;
      if (in.null()) return true;
      return in.scalar_map(out.values.emplace());
    }
    return verdict_member(in, key, out, result, message);
  });
  // Members may come in any order, so only now is it known whether the required "Result" was
  // there.
  if (!read || !result) return std::nullopt;
  return out;
}

std::optional<ResultEnvelope> read_plain(std::string_view body, ResultEnvelope*) {
  PlainAnswer in(body);
  ResultEnvelope out;
  bool result = false, message = false;
  const bool read = in.object(
      [&](std::string_view key) { return verdict_member(in, key, out, result, message); });
  if (!read || !result) return std::nullopt;
  return out;
}

template <class T>
common::Result<T, TswError> decode_plain_first(std::string_view body, const StopCheck& stop) {
  // An empty optional means "not read here", not "faulty": the codec decides that next.
  if (auto plain = read_plain(body, static_cast<T*>(nullptr))) return std::move(*plain);
  return decode_answer<T>(body, stop);
}

}  // namespace

common::Result<GetResponse, TswError> decode_get_response(std::string_view body,
                                                          const StopCheck& stop) {
  return decode_plain_first<GetResponse>(body, stop);
}

common::Result<ResultEnvelope, TswError> decode_result_envelope(std::string_view body,
                                                                const StopCheck& stop) {
  return decode_plain_first<ResultEnvelope>(body, stop);
}

common::Result<InfoResponse, TswError> decode_info_response(std::string_view body,
                                                            const StopCheck& stop) {
  // Its one member is a nested object, which PlainAnswer does not take, so the codec reads it at
  // once.
  return decode_answer<InfoResponse>(body, stop);
}

common::Result<nlohmann::json, TswError> read_json_value(std::string_view body,
                                                         const StopCheck& stop) {
  // No record is involved, so there is no field count to check and the top value may be of any
  // type.
  return answer_reader::read_body<nlohmann::json>(
      body,
      [](const codec::Value& v, codec::Ctx& ctx, nlohmann::json& out) {
        return codec::decode_json(v, ctx, out);
      },
      stop);
}

}  // namespace tsw_client
