/*
 * Reads and writes records through a table of fields, with the object passed as void* and touched
 * through functions stored in that table. Declaration calls fill the table and a separate writing
 * order. Reading then takes a mapping or a list, hands values to the fields' readers, and checks
 * for missing required fields. Entries that match no field can be collected for one further "rest"
 * member, which is read last. Writing and shape description both follow the writing order.
 */
#include "codec/record.hpp"

namespace codec::detail {

// expecting_ is built from name_, not from the parameter, which has been moved from by then; this
// relies on name_ being declared first.
RecordBase::RecordBase(std::string name) : name_(std::move(name)), expecting_("struct " + name_) {}

void RecordBase::add(Field f) {
  // Taken before the push, so the size is the new field's index.
  write_order_.push_back(static_cast<int>(fields_.size()));
  fields_.push_back(std::move(f));
}

void RecordBase::set_rest(std::function<Status(const MapView&, Ctx&, void*)> decode,
                          std::function<void(Sink&, const void*)> encode) {
  rest_decode_ = std::move(decode);
  rest_encode_ = std::move(encode);
  // -1 marks where the rest's keys go among the fields: field, rest, field gives 0, -1, 1.
  // Positions in a list have no keys to set aside, so the list form goes too.
  write_order_.push_back(-1);
  list_form_ = false;
}

namespace {
Status read_field(const RecordBase::Field& f, const Value& v, Ctx& ctx, void* obj) {
  return f.decode_member ? f.decode_member(f.member, v, ctx, obj) : f.decode(v, ctx, obj);
}

// A member read by a lenient read: one that cannot be read takes the record's default, and is
// reported with its path, called outside the member's own key or position.
Status read_member(const RecordBase::Field& f, Ctx& ctx, void* obj, Status read) {
  if (read || !ctx.keeps_readable_members() || f.presence == Presence::Required || !f.reset_member)
    return read;
  // The default goes into the object first and is then encoded from there, so the report shows the
  // value the member really ends up with. Returning success lets the remaining members be read.
  f.reset_member(f.member, obj);
  JsonValueBuilder fallback;
  if (f.encode_member) {
    f.encode_member(f.member, fallback, obj);
  } else {
    f.encode(fallback, obj);
  }
  ctx.report_unread(UnreadMember{ctx.member_path(f.key), std::move(read).error(), fallback.take()});
  return {};
}
}  // namespace

Status RecordBase::decode_as(const Value& v, Ctx& ctx, void* out,
                             std::string_view expecting) const {
  if (v.is_map()) {
    Ctx::FrameScope frame(ctx, v);
    return decode_map(MapView(v), &v, ctx, out, false);
  }
  if (reads_as_empty_collection(v, ctx)) {
    Ctx::FrameScope frame(ctx, v);
    // Goes through the mapping path with no entries, so required fields are still reported as
    // missing.
    return decode_map(MapView(std::span<const EntryRef>()), &v, ctx, out, false);
  }
  if (v.is_list() && list_form_ && !ctx.yaml_direct()) {
    Ctx::FrameScope frame(ctx, v);
    return decode_list(SeqView{v.children().data(), v.size()}, &v, ctx, out, expecting);
  }
  return common::unexpected(ctx.invalid_type(v, expecting));
}

Status RecordBase::decode_map(const MapView& m, const Value* node, Ctx& ctx, void* out,
                              bool any_keys) const {
  // One bit per field index, which limits a record to 64 fields.
  std::bitset<64> seen;
  std::vector<EntryRef> aside;
  // aside keeps raw pointers to these keys. Holding them by unique_ptr keeps their addresses fixed
  // while the vector grows, and they must live until rest_decode_ returns.
  std::vector<std::unique_ptr<Value>> text_keys;  // YAML keys set aside as their texts
  const bool keys_by_text = ctx.yaml_direct();
  for (std::size_t i = 0; i < m.size(); ++i) {
    const Value& k = m.key(i);
    const Value& val = m.value(i);
    int fi = -1;
    bool set_aside = false;
    if (keys_by_text) {
      if (!k.is_scalar()) return common::unexpected(ctx.invalid_type(k, "field identifier"));
      fi = find(k.text());
      set_aside = fi < 0 && rest_decode_ != nullptr;
    } else if (k.is_text()) {
      fi = find(k.text());
      set_aside = fi < 0 && rest_decode_ != nullptr;
    } else if (k.is_uint()) {
      // An integer key is a field position, so 0 names the first declared field; one past the end
      // is skipped. With a rest member it is set aside instead.
      if (rest_decode_) {
        set_aside = true;
      } else if (k.as_uint() < fields_.size()) {
        fi = static_cast<int>(k.as_uint());
      }
    } else if (!any_keys && fields_.size() + (rest_decode_ ? 1 : 0) > 0) {
      return common::unexpected(ctx.invalid_type(k, "field identifier"));
    }
    if (fi >= 0) {
      if (seen[static_cast<std::size_t>(fi)]) {
        return common::unexpected(ctx.duplicate_field(node, &k, fields_[fi].key));
      }
      seen.set(static_cast<std::size_t>(fi));
      Status read;
      {
        Ctx::KeyScope key(ctx, k);
        read = read_field(fields_[fi], val, ctx, out);
      }
      if (auto s = read_member(fields_[fi], ctx, out, std::move(read)); !s) return s;
    } else if (set_aside) {
      const Value* kp = &k;
      if (ctx.yaml_direct()) {
        Ctx::KeyScope key(ctx, k);
        if (auto s = ctx.check_holdable(val); !s) return s;
        if (!k.is_text()) {
          text_keys.push_back(std::make_unique<Value>(Value::text(k.text())));
          kp = text_keys.back().get();
        }
      }
      aside.push_back(EntryRef{kp, &val});
    }
  }
  // Runs after the entries, so a bad value or duplicate key is reported ahead of a missing field.
  for (std::size_t fi = 0; fi < fields_.size(); ++fi) {
    if (!seen[fi] && fields_[fi].presence == Presence::Required) {
      return common::unexpected(ctx.missing_field(node, fields_[fi].key));
    }
  }
  // Called even when nothing was set aside, so the rest's reader can apply its own rules to an
  // empty mapping. kEmpty stands in when the caller has no map node.
  if (rest_decode_) {
    static const Value kEmpty = Value::map();
    Ctx::HeldScope held(ctx, node ? *node : kEmpty);
    return rest_decode_(MapView(std::span<const EntryRef>(aside)), ctx, out);
  }
  return {};
}

Status RecordBase::decode_list(SeqView s, const Value* node, Ctx& ctx, void* out,
                               std::string_view expecting) const {
  for (std::size_t fi = 0; fi < fields_.size(); ++fi) {
    if (fi < s.size) {
      Status read;
      {
        Ctx::IndexScope index(ctx, fi);
        read = read_field(fields_[fi], s[fi], ctx, out);
      }
      // Fields beyond the end of the list keep what the object already holds, unless required.
      // With three required fields and a list of one, the error is raised at index 1.
      if (auto st = read_member(fields_[fi], ctx, out, std::move(read)); !st) return st;
    } else if (fields_[fi].presence == Presence::Required) {
      return common::unexpected(
          ctx.invalid_length(node, fi, detail::with_elements(expecting, fields_.size())));
    }
  }
  // Checked last, so an unreadable item is reported before surplus ones.
  if (s.size > fields_.size()) return common::unexpected(ctx.too_long(node, s, fields_.size()));
  return {};
}

// Writes keys and values without opening or closing the mapping, which lets a rest member or a
// union variant add its keys to a mapping already begun.
void RecordBase::encode_fields(Sink& out, const void* v) const {
  for (int w : write_order_) {
    if (w < 0) {
      rest_encode_(out, v);
      continue;
    }
    const Field& f = fields_[static_cast<std::size_t>(w)];
    // A plain field is tested by its member function, one with its own writer by its closure; with
    // neither, the field counts as present.
    if (f.written_member ? !f.written_member(f.member, v) : f.written && !f.written(v)) continue;
    if (f.omit && f.omit(v)) continue;
    out.key(f.key);
    if (f.encode_member) {
      f.encode_member(f.member, out, v);
    } else {
      f.encode(out, v);
    }
  }
}

void RecordBase::shape(ShapeVisitor& v) const {
  std::vector<FieldShape> shapes;
  shapes.reserve(fields_.size());
  for (int w : write_order_) {
    if (w < 0) continue;
    const Field& f = fields_[static_cast<std::size_t>(w)];
    // True when some condition can leave the key out of the output, whatever the current value.
    const bool absent = f.written_member || f.written || f.omit;
    shapes.push_back(FieldShape{f.key, absent, f.shape});
  }
  v.record(declared_name(), shapes, rest_shape_);
}

// Exact, case-sensitive match; if two fields share a key, the one declared first is found.
int RecordBase::find(std::string_view key) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace codec::detail

namespace codec {

std::string instance_name(std::string_view prefix, const std::string& word) {
  // A word shorter than the prefix compares unequal and so gets the prefix: "Typed" and "Typ" give
  // "TypedTyp".
  if (word.compare(0, prefix.size(), prefix) == 0) return word;
  return std::string(prefix) + word;
}

}  // namespace codec
