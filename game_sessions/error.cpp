#include "game_sessions/error.hpp"

namespace game_sessions {

Error Error::io(std::filesystem::path path, std::string detail) {
  return Error{Kind::Io, std::move(path), std::move(detail)};
}

Error Error::yaml(std::filesystem::path path, const codec::Error& error) {
  return Error{Kind::Yaml, std::move(path), error.to_string()};
}

Error Error::json(std::filesystem::path path, std::string detail) {
  return Error{Kind::Json, std::move(path), std::move(detail)};
}

Error Error::invalid_data(std::string message) {
  return Error{Kind::InvalidData, {}, std::move(message)};
}

std::string Error::to_string() const {
  switch (kind) {
    case Kind::Io:
      return "io error at " + path.string() + ": " + detail;
    case Kind::Yaml:
      return "yaml error at " + path.string() + ": " + detail;
    case Kind::Json:
      return "json error at " + path.string() + ": " + detail;
    case Kind::InvalidData:
      return "invalid data: " + detail;
  }
  return detail;
}

}  // namespace game_sessions
