/*
 * Brings a stored profile of an older schema up to the current one. The version is read from the
 * parsed tree, the old text goes to a backup, the tree is edited in place, and its YAML text then
 * replaces the file and is returned. The backup must come before the replacement, as it holds the
 * only copy of the old text on disk afterwards. migrate_parsed_profile does this work for callers
 * that already have a tree; migrate_profile parses first and then calls it.
 */
#include "profiles/migration.hpp"

#include <yaml.h>

#include <limits>
#include <memory>

#include "codec/read.hpp"
#include "codec/value.hpp"
#include "common/atomic_file.hpp"
#include "common/unicode.hpp"
#include "logging/logging.hpp"
#include "profiles/profile.hpp"
#include "profiles/utf8.hpp"

namespace profiles::migrate {

namespace {

constexpr std::string_view kTarget = "profiles::migrate";

// Writes a parsed tree back as YAML with each scalar exactly as it was written: its text, its
// quoting and its tag, so that what the reader makes of it does not change. Same layout as the
// profile writer (block style, 2-space indentation, no document markers).
class TreeEmitter {
 public:
  TreeEmitter() {
    yaml_emitter_initialize(&em_);
    // libyaml keeps this object's address for the output callback, so the emitter must stay where
    // it was built; copying is deleted for that reason.
    yaml_emitter_set_output(&em_, &TreeEmitter::on_write, this);
    yaml_emitter_set_unicode(&em_, 1);
    // A negative width turns line wrapping off, so long scalars are not broken over several lines.
    yaml_emitter_set_width(&em_, -1);
    yaml_emitter_set_indent(&em_, 2);
    yaml_emitter_set_break(&em_, YAML_LN_BREAK);
  }
  ~TreeEmitter() { yaml_emitter_delete(&em_); }
  TreeEmitter(const TreeEmitter&) = delete;
  TreeEmitter& operator=(const TreeEmitter&) = delete;

  // Sends libyaml its events in the order it demands: stream start, document start, nodes,
  // document end, stream end. The first failure is remembered and turns later steps into no-ops,
  // so one check at the end is enough. Good for one call per object, since the output is moved
  // out.
  common::Result<std::string, codec::Error> emit_document(const codec::Value& root) {
    yaml_event_t ev;
    yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
    emit(ev);
    yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
    emit(ev);
    node(root);
    yaml_document_end_event_initialize(&ev, 1);
    emit(ev);
    yaml_stream_end_event_initialize(&ev);
    emit(ev);
    if (!failed_ && !yaml_emitter_flush(&em_)) fail();
    if (failed_) return common::unexpected(codec::make_error(codec::ErrorKind::Emit, problem_));
    // libyaml closes a document that ends in a kept ("|+") block with "..."; the end of the
    // stream closes it as well.
    static constexpr std::string_view kEnd = "\n...\n";
    if (out_.size() >= kEnd.size() &&
        out_.compare(out_.size() - kEnd.size(), kEnd.size(), kEnd) == 0) {
      // The added 1 keeps the newline that ends the block: "a\n...\n" has 6 characters, the marker
      // 5, so 2 remain, "a\n".
      out_.resize(out_.size() - kEnd.size() + 1);
    }
    return std::move(out_);
  }

 private:
  // libyaml calls this whenever its buffer is flushed; returning 1 reports success.
  static int on_write(void* data, unsigned char* buffer, size_t size) {
    static_cast<TreeEmitter*>(data)->out_.append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  void fail() {
    failed_ = true;
    problem_ = em_.problem ? em_.problem : "the YAML emitter failed";
  }

  void emit(yaml_event_t& ev) {
    // yaml_emitter_emit takes over the event even when it fails. An event that is not handed to it
    // must be deleted here, or its memory would leak.
    if (failed_) {
      yaml_event_delete(&ev);
      return;
    }
    if (!yaml_emitter_emit(&em_, &ev)) fail();
  }

  // A null tag means none. The const_cast only suits libyaml's signature; its event initialisers
  // copy the string.
  static yaml_char_t* tag_of(const codec::Value& v) {
    return v.tag().empty() ? nullptr
                           : reinterpret_cast<yaml_char_t*>(const_cast<char*>(v.tag().c_str()));
  }

  static yaml_scalar_style_t style_of(codec::ScalarStyle s) {
    switch (s) {
      case codec::ScalarStyle::Plain:
        return YAML_PLAIN_SCALAR_STYLE;
      case codec::ScalarStyle::SingleQuoted:
        return YAML_SINGLE_QUOTED_SCALAR_STYLE;
      case codec::ScalarStyle::DoubleQuoted:
        return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
      case codec::ScalarStyle::Literal:
        return YAML_LITERAL_SCALAR_STYLE;
      case codec::ScalarStyle::Folded:
        return YAML_FOLDED_SCALAR_STYLE;
    }
    return YAML_ANY_SCALAR_STYLE;
  }

  // Writes a value and, by recursion, what it contains. A map's children lie flat as key, value,
  // key, value, which is just the order libyaml expects between mapping start and end.
  void node(const codec::Value& v) {
    if (failed_) return;
    yaml_event_t ev;
    // With 1 the tag may be left out, with 0 it is written. An untagged scalar needs 1, because
    // libyaml refuses one that has neither a tag nor an implicit flag.
    const int implicit = v.tag().empty() ? 1 : 0;
    if (v.is_list()) {
      if (!yaml_sequence_start_event_initialize(&ev, nullptr, tag_of(v), implicit,
                                                YAML_BLOCK_SEQUENCE_STYLE)) {
        return out_of_memory();
      }
      emit(ev);
      for (const codec::Value& item : v.children()) node(item);
      yaml_sequence_end_event_initialize(&ev);
      emit(ev);
      return;
    }
    if (v.is_map()) {
      if (!yaml_mapping_start_event_initialize(&ev, nullptr, tag_of(v), implicit,
                                               YAML_BLOCK_MAPPING_STYLE)) {
        return out_of_memory();
      }
      emit(ev);
      for (const codec::Value& child : v.children()) node(child);
      yaml_mapping_end_event_initialize(&ev);
      emit(ev);
      return;
    }
    const std::string& s = v.text();
    if (!yaml_scalar_event_initialize(
            &ev, nullptr, tag_of(v), reinterpret_cast<yaml_char_t*>(const_cast<char*>(s.data())),
            static_cast<int>(s.size()), implicit, implicit, style_of(v.style()))) {
      return out_of_memory();
    }
    emit(ev);
  }

  void out_of_memory() {
    failed_ = true;
    problem_ = "out of memory";
  }

  yaml_emitter_t em_{};
  std::string out_;
  bool failed_ = false;
  std::string problem_;
};

codec::Value plain_unsigned(std::uint64_t u) {
  codec::Value v = codec::Value::uinteger(u);
  // TreeEmitter writes a scalar's text, so the number needs its digits as text too.
  v.set_source_text(std::to_string(u));
  return v;
}

codec::Value text_key(std::string_view k) {
  codec::Value v = codec::Value::text(std::string(k));
  return v;
}

// The root's entry for `key` (the first one), or nullptr.
codec::Value* entry(codec::Value& root, std::string_view key) {
  auto& c = root.mutable_children();
  // Keys sit at even places, each followed by its value. In {a: 1, b: 2} the key b is found at i =
  // 2 and its value at 3. A key without a value after it is not looked at.
  for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
    if (c[i].is_text() && c[i].text() == key) return &c[i + 1];
  }
  return nullptr;
}

// Expects v to hold an unsigned integer. For 4294967296 the message reads "invalid value: integer
// `4294967296`, expected u32", with the place of the value in the file.
ProfileError too_large(const std::filesystem::path& path, const codec::Value& v) {
  codec::Error e = codec::make_error(
      codec::ErrorKind::InvalidValue,
      "invalid value: integer `" + std::to_string(v.as_uint()) + "`, expected u32");
  e.path = "schema_version";
  e.mark = v.start();
  return ProfileError::yaml_parse(path, std::move(e));
}

}  // namespace

// The backup lies beside the profile: user/a.yaml at version 2 gives user/a.v2.bak, and a bare
// a.yaml gives ./a.v2.bak. With the version in the name, backups from different schema versions do
// not replace each other.
std::filesystem::path backup_path(const std::filesystem::path& path, std::uint32_t version) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const std::string stem = detail::lossy_utf8(path.filename().stem().string());
  return folder / (stem + ".v" + std::to_string(version) + ".bak");
}

common::Result<std::string, ProfileError> migrate_profile(std::string_view text,
                                                          const std::filesystem::path& path,
                                                          const LibraryEventSender& events) {
  auto parsed = codec::parse_yaml(text);
  if (!parsed) return common::unexpected(ProfileError::yaml_parse(path, std::move(parsed).error()));
  auto upgraded = migrate_parsed_profile(text, *parsed, path, events);
  if (!upgraded) return common::unexpected(std::move(upgraded).error());
  if (*upgraded) return std::move(**upgraded);
  // Nothing needed upgrading, so the caller gets its own text back unchanged.
  return std::string(text);
}

// An empty optional means there was nothing to upgrade: the root is no map, the version is absent
// or no unsigned integer, or it is already current or newer. After an upgrade `root` has been
// changed as well, and the returned text is what the file now holds.
common::Result<std::optional<std::string>, ProfileError> migrate_parsed_profile(
    std::string_view text, codec::Value& root, const std::filesystem::path& path,
    const LibraryEventSender& events) {
  const codec::Value* stored = root.is_map() ? root.find("schema_version") : nullptr;
  if (stored == nullptr || !stored->is_uint()) return std::nullopt;
  // Checked before the cast below, which would turn 4294967296 into 0 and make the file look like
  // the oldest schema.
  if (stored->as_uint() > std::numeric_limits<std::uint32_t>::max()) {
    return common::unexpected(too_large(path, *stored));
  }
  const auto from = static_cast<std::uint32_t>(stored->as_uint());
  if (from >= kCurrentSchemaVersion) return std::nullopt;

  LOG_INFO(kTarget, "migrating profile",
           {{"path", logging::Debug{"\"" + path.string() + "\""}},
            {"from_version", static_cast<std::uint64_t>(from)},
            {"to_version", static_cast<std::uint64_t>(kCurrentSchemaVersion)}});

  const auto backup = backup_path(path, from);
  // If the backup cannot be written, the upgrade stops here with the profile file untouched.
  if (auto w = common::write_file_atomic(backup, text); !w) {
    return common::unexpected(ProfileError::io(backup, w.error()));
  }

  // Steps 0->1, 1->2 and 2->3 only set the version; 3->4 also adds the two rule lists.
  *entry(root, "schema_version") = plain_unsigned(kCurrentSchemaVersion);
  // Lists already present keep their contents; a missing one is added empty.
  for (std::string_view key : {"virtual_inputs", "input_rules"}) {
    if (entry(root, key) == nullptr) root.insert(text_key(key), codec::Value::list());
  }

  auto upgraded = TreeEmitter().emit_document(root);
  // Checked before the write, so that text the reader could not take does not replace the profile.
  if (upgraded && !common::is_valid_utf8(*upgraded)) {
    upgraded = common::unexpected(
        codec::make_error(codec::ErrorKind::Emit, "the written text is not valid UTF-8"));
  }
  if (!upgraded) {
    return common::unexpected(ProfileError::yaml_parse(path, std::move(upgraded).error()));
  }
  if (auto w = common::write_file_atomic(path, *upgraded); !w) {
    return common::unexpected(ProfileError::io(path, w.error()));
  }

  // The sender may be empty. The notice goes out only after the upgraded file has been written.
  if (events) {
    events(library_event::Notice{
        "Profile upgraded", "Profile at '" + path.string() + "' was upgraded from schema_version " +
                                std::to_string(from) + " to " +
                                std::to_string(kCurrentSchemaVersion) + "."});
  }
  return std::optional<std::string>(std::move(*upgraded));
}

}  // namespace profiles::migrate
