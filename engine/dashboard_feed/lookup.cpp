/*
 * Holds endpoint values in ordered nodes with a hash index over them, and answers the dashboard's
 * typed reads from there. Changes come in singly or as a batch; adding or dropping a node also
 * updates the parent counts, the class lists and the vehicle list, so that readers need not scan
 * all the keys. A read tries the one or two spellings of a path, first as a node put together from
 * fresh children, then as an exact key, and the readers turn the answer into a number, flag, text
 * or handle value. Entries and views taken from the map hold only while their node stays in it.
 */
#include "engine/dashboard_feed/lookup.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/unicode.hpp"
#include "engine/dashboard_feed/readers.hpp"
#include "tsw_subs/journaled_map.hpp"

namespace engine::dashboard_feed {

namespace {

constexpr std::string_view kDriverFunction = "CurrentDrivableActor.Function.";
constexpr std::string_view kDriverSlashFunction = "CurrentDrivableActor/Function.";
constexpr std::string_view kFormation = "CurrentFormation/";

// Writes the compact form of `key` at `out` and returns its end.
char* write_compact(char* out, std::string_view key) {
  // Only ASCII letters and digits are kept, so "Wheel_Slip.2" becomes "wheelslip2". The result is
  // never longer than the key, so room for key.size() characters is enough.
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      *out++ = static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      *out++ = c;
    }
  }
  return out;
}

bool is_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Every occurrence of `from` replaced by `to`, appended to `out`.
void append_replaced(PathText& out, std::string_view text, std::string_view from,
                     std::string_view to) {
  // The search goes on after each hit, so text put in by a replacement is not searched again.
  // `from` must not be empty: it would match at pos without moving it on.
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
}

// Which of the classified kinds a key is.
std::uint16_t key_classes(const EndpointValueMap::Entry& e) {
  // The classes are independent bits, so one key may stand in several class lists.
  std::uint16_t bits = force_key_classes(e);
  const auto mark = [&](KeyClass c) {
    // The enumerator's number is the bit's place, so a 16-bit mask has room for classes 0 to 15.
    bits |= static_cast<std::uint16_t>(1u << static_cast<unsigned>(c));
  };
  if (is_wheel_slip_key(e.key, e.compact)) mark(KeyClass::WheelSlip);
  if (is_traction_lock_key(e.key, e.compact)) mark(KeyClass::TractionLock);
  if (is_door_output_key(e.compact)) mark(KeyClass::DoorOutput);
  return bits;
}

// An answer that could not be read as T still reports its endpoint and freshness; value,
// confidence and provenance then keep TypedValue's defaults.
template <class T>
TypedValue<T> found(const FoundValue& fv, std::optional<T> value) {
  TypedValue<T> out;
  out.source_endpoint = std::string(fv.endpoint);
  out.freshness = fv.freshness;
  if (value) {
    out.value = std::move(value);
    out.confidence = Confidence::Confirmed;
    out.provenance = Provenance::Observed;
  }
  return out;
}

// An unsigned 8-bit decimal: an optional "+", then digits only.
std::optional<std::uint8_t> parse_u8(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // This also refuses a lone "+", whose sign has just been removed.
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the sum cannot overflow however long the text is: "255" passes,
    // "256" is refused, "007" gives 7.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

template <class Accept>
std::optional<ControlOutput> first_control_output(std::span<const std::string> controls,
                                                  const ReadContext& ctx, Accept accept) {
  // The controls are the outer loop: the target output of an earlier control is preferred to the
  // current output of a later one. An answer that is refused by `accept` or holds no number passes
  // the turn to the next endpoint.
  for (const std::string& control : controls) {
    for (std::string_view fn :
         {".Function.GetCurrentOutputValue", ".Function.CalcTargetOutputValue"}) {
      auto fv = find_endpoint_value(PathText{control, fn}, ctx);
      if (!fv || !accept(fv->freshness)) continue;
      if (auto n = json_value_as_f64(fv->value())) return ControlOutput{fv->to_feed(), *n};
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {
// The batch computes its hashes ahead of apply, and the index and the parent counts are searched
// with the same function, so all of them must go on using this one.
std::size_t key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
}  // namespace

// Asks the filter first, so that most misses end without touching the slots. An item equal to T{}
// marks a free slot, so a null node or a zero count cannot be stored. The probe ends because add
// keeps at least half of the slots free. The returned slot is good until the next add or erase.
template <class T>
template <class Match>
const typename EndpointValueMap::HashSlots<T>::Slot* EndpointValueMap::HashSlots<T>::find(
    std::size_t hash, Match&& match) const {
  if (slots_.empty() || !may_hold(hash)) return nullptr;
  for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
    const Slot& slot = slots_[i];
    if (slot.item == T{}) return nullptr;
    // The stored hash is compared first, so `match`, which may have to load a node and its key,
    // runs only on equal hashes.
    if (slot.hash == hash && match(slot.item)) return &slot;
  }
}

// The slot is chosen by the hash's low bits; the filter's word and bits by others.
template <class T>
std::uint64_t EndpointValueMap::HashSlots<T>::filter_bits(std::size_t hash) {
  // Bits 52 to 57 of the hash name one bit of the word and bits 58 to 63 the other, which needs a
  // 64-bit size_t. Both may name the same bit.
  return (std::uint64_t{1} << ((hash >> 52) & 63)) | (std::uint64_t{1} << ((hash >> 58) & 63));
}

template <class T>
std::size_t EndpointValueMap::HashSlots<T>::filter_word(std::size_t hash) const {
  // The mask needs a power of two: the slots start at 16 and double, and the filter has an eighth
  // as many words, so 2, 4, 8 and so on.
  return (hash >> 24) & (filter_.size() - 1);
}

template <class T>
bool EndpointValueMap::HashSlots<T>::may_hold(std::size_t hash) const {
  // A yes may be wrong, because of shared bits or hashes since erased; a no is certain.
  const std::uint64_t bits = filter_bits(hash);
  return (filter_[filter_word(hash)] & bits) == bits;
}

template <class T>
void EndpointValueMap::HashSlots<T>::refill() {
  // Built again from the held items alone, which takes out the bits that erased hashes left
  // behind.
  filter_.assign(slots_.size() / 8, 0);
  for (const Slot& slot : slots_) {
    if (slot.item != T{}) filter_[filter_word(slot.hash)] |= filter_bits(slot.hash);
  }
  erased_ = 0;
}

// Does not look for an equal item, so callers search with find first. Growing moves the items, and
// slots found earlier are then no longer valid.
template <class T>
typename EndpointValueMap::HashSlots<T>::Slot& EndpointValueMap::HashSlots<T>::add(std::size_t hash,
                                                                                   T item) {
  // At most half of the slots are filled: 16 slots take 8 items, and the ninth (9 * 2 > 16)
  // doubles them to 32. The first item makes the table.
  if ((size_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old(std::max<std::size_t>(16, slots_.size() * 2));
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.item == T{}) continue;
      std::size_t i = slot.hash & mask();
      while (slots_[i].item != T{}) i = (i + 1) & mask();
      slots_[i] = slot;
    }
    // The filter's size follows the slot count, so it must be rebuilt before the new hash is
    // entered below; on the first add it is still empty.
    refill();
  }
  std::size_t i = hash & mask();
  while (slots_[i].item != T{}) i = (i + 1) & mask();
  slots_[i] = {hash, item};
  ++size_;
  filter_[filter_word(hash)] |= filter_bits(hash);
  return slots_[i];
}

// Linear probing's deletion: the later slots of the run move back into the gap wherever their
// home allows it, so that no search stops early at a freed slot.
template <class T>
void EndpointValueMap::HashSlots<T>::erase(const Slot* slot) {
  // Other items may move during the erasure, so slots found before it must not be used afterwards.
  std::size_t gap = static_cast<std::size_t>(slot - slots_.data());
  for (std::size_t j = (gap + 1) & mask(); slots_[j].item != T{}; j = (j + 1) & mask()) {
    const std::size_t home = slots_[j].hash & mask();
    // An item stays if its home lies after the gap and no later than its own slot, counted round
    // the end of the table. With the gap at 3 and j at 5, home 4 stays and home 3 moves. With the
    // gap at 14 and j at 1 of 16 slots, homes 15, 0 and 1 stay.
    const bool stays = gap <= j ? (home > gap && home <= j) : (home > gap || home <= j);
    if (stays) continue;
    slots_[gap] = slots_[j];
    gap = j;
  }
  slots_[gap] = Slot{};
  --size_;
  // Once more hashes have gone than are held, the filter would let most misses through; a
  // table emptied far below its size is made again less often, so that a refill costs each
  // erasure at most a few slots.
  if (++erased_ > std::max(size_, slots_.size() / 8) + 64) refill();
}

template <class T>
void EndpointValueMap::HashSlots<T>::prefetch(std::size_t hash) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask()]);
}

template <class T>
void EndpointValueMap::HashSlots<T>::clear() {
  // Slots and filter are emptied together: find tests only the slots for emptiness before it reads
  // the filter.
  slots_.clear();
  size_ = 0;
  filter_.clear();
  erased_ = 0;
}

// Room for the changes of a few group reads, so that the batch of a pass does not allocate.
constexpr std::size_t kBatchChanges = 512;

EndpointValueMap::ChangeBatch::ChangeBatch() {
  // Allows 64 bytes of key text for each change; a larger batch still works but allocates.
  text_.reserve(kBatchChanges * 64);
  changes_.reserve(kBatchChanges);
  values_.reserve(kBatchChanges);
}

void EndpointValueMap::ChangeBatch::add_value(std::string_view key, const nlohmann::json* value) {
  // The key is kept as an offset and a length, taken before the text is appended, because a view
  // would dangle once text_ grows. A null value records a removal and takes no place in values_.
  Change change{text_.size(), key.size(), key_hash(key), value != nullptr};
  if (value) {
    change.value = values_.size();
    values_.push_back(*value);
  }
  text_.append(key);
  changes_.push_back(change);
}

void EndpointValueMap::ChangeBatch::clear() {
  text_.clear();
  changes_.clear();
  values_.clear();
}

EndpointValueMap::EndpointValueMap(const std::unordered_map<std::string, nlohmann::json>& values,
                                   const std::unordered_map<std::string, std::uint64_t>& observed) {
  // The two loops could run in either order, since a time whose key has no value yet waits for it.
  for (const auto& [key, value] : values) set_value(key, &value);
  for (const auto& [key, at] : observed) set_observed(key, at);
}

EndpointValueMap::Node* EndpointValueMap::node_of(std::string_view key, std::size_t hash) const {
  // Comparing the key settles a shared hash. The index holds plain node pointers, which is why a
  // const map can hand out a node that may be changed.
  const auto* slot = by_key_.find(hash, [&](const Node* n) { return n->entry.key == key; });
  return slot ? slot->item : nullptr;
}

void EndpointValueMap::set_value(std::string_view key, const nlohmann::json* value) {
  set_value(key, key_hash(key), value, nullptr);
}

// `movable`, when given, is `value` and may be moved from.
void EndpointValueMap::set_value(std::string_view key, std::size_t hash,
                                 const nlohmann::json* value, nlohmann::json* movable) {
  const auto assign = [&](nlohmann::json& to) {
    if (movable) {
      to = std::move(*movable);
    } else {
      to = *value;
    }
  };
  // A key already held is found by its hash, without a search of the ordered keys.
  if (Node* known = node_of(key, hash)) {
    // Classes, parent counts and vehicle depend on the key alone, so a new value for a held key
    // touches none of them.
    if (value) {
      assign(known->value);
      return;
    }
    auto it = nodes_.find(key);
    // The time stays known, for a value that comes back.
    if (!observed_from_ && it->second.entry.observed) {
      // Needed only for times given through set_observed; with a source map in place, observed_at
      // asks that map again. The copy is made before drop_node frees the key and the time.
      waiting_observed_.insert_or_assign(it->first, *it->second.entry.observed);
    }
    drop_node(it);
    return;
  }
  if (!value) return;
  auto it = nodes_.emplace_hint(nodes_.lower_bound(key), std::string(key), Node{});
  assign(it->second.value);
  // A time that came before its value is taken up here and stops waiting.
  if (auto w = waiting_observed_.find(it->first); w != waiting_observed_.end()) {
    it->second.entry.observed = w->second;
    waiting_observed_.erase(w);
  }
  add_node(it, hash);
}

void EndpointValueMap::set_observed(std::string_view key,
                                    std::optional<std::uint64_t> observed_at_ms) {
  set_observed(key, key_hash(key), observed_at_ms);
}

void EndpointValueMap::set_observed(std::string_view key, std::size_t hash,
                                    std::optional<std::uint64_t> observed_at_ms) {
  if (Node* known = node_of(key, hash)) {
    known->entry.observed = observed_at_ms;
    return;
  }
  // A time alone makes no node, so the key stays unknown to lookups until a value arrives.
  if (observed_at_ms) {
    waiting_observed_.insert_or_assign(std::string(key), *observed_at_ms);
  } else {
    waiting_observed_.erase(std::string(key));
  }
}

// Plays the changes in the order they were added, so the last one for a key wins, and leaves the
// batch empty for the next pass.
void EndpointValueMap::apply(ChangeBatch& batch) {
  auto& changes = batch.changes_;
  const auto key_of = [&](const ChangeBatch::Change& c) {
    return std::string_view(batch.text_).substr(c.at, c.size);
  };
  // Each change's loads are started ahead of its turn, one step of the chain at a time: its
  // slot, then its node, then its key's text; a prefetch that picks a wrong node on a shared
  // hash only costs a load.
  constexpr std::size_t kStep = 8;
  constexpr std::size_t kAhead = 3 * kStep;
  // Accepts the first equal hash without comparing keys, since a comparison would load the very
  // text that is still to be fetched.
  const auto any = [](const Node*) { return true; };
  const std::size_t n = changes.size();
  // Change 0 has its slot fetched at i = 0, its node at 8 and its key text at 16, and is applied
  // at 24. The loop therefore runs 24 turns past n, so that the last changes are applied too.
  for (std::size_t i = 0; i < n + kAhead; ++i) {
    if (i < n) by_key_.prefetch(changes[i].hash);
    if (i >= kStep && i - kStep < n) {
      if (const auto* slot = by_key_.find(changes[i - kStep].hash, any)) {
        __builtin_prefetch(slot->item);
        __builtin_prefetch(&slot->item->entry);
      }
    }
    if (i >= 2 * kStep && i - 2 * kStep < n) {
      if (const auto* slot = by_key_.find(changes[i - 2 * kStep].hash, any)) {
        __builtin_prefetch(slot->item->entry.key.data());
      }
    }
    if (i < kAhead) continue;
    auto& c = changes[i - kAhead];
    nlohmann::json* value = c.present ? &batch.values_[c.value] : nullptr;
    // The same pointer goes in twice so that the value is moved out of the batch; for a removal
    // both are null.
    set_value(key_of(c), c.hash, value, value);
  }
  batch.clear();
}

void EndpointValueMap::read_observed_from(const tsw_subs::JournaledMap<std::uint64_t>* times) {
  // Must be compared before observed_from_ is overwritten: waiting times belong to the source they
  // were given under.
  if (times != observed_from_) waiting_observed_.clear();
  observed_from_ = times;
  // A new pass number makes the time remembered in each entry out of date, even when the source is
  // the same map.
  ++pass_;
}

std::optional<std::uint64_t> EndpointValueMap::observed_at(const Entry& e) const {
  // The time is fetched when first asked for and then kept for the rest of the pass. This writes
  // to an entry of a const map, so threads reading the same map need a lock around it.
  if (observed_from_ && e.observed_pass != pass_) {
    e.observed = observed_from_->get(e.key);
    e.observed_pass = pass_;
  }
  return e.observed;
}

void EndpointValueMap::clear() {
  // The index and the class lists point into the nodes, so they must be emptied along with them.
  // The source of the times and the pass number stay.
  nodes_.clear();
  by_key_.clear();
  waiting_observed_.clear();
  parents_.clear();
  for (auto& c : classes_) c.clear();
  vehicle_keys_.fill(0);
  vehicles_.clear();
}

void EndpointValueMap::add_node(Nodes::iterator it, std::size_t hash) {
  const std::string& key = it->first;
  Node& node = it->second;
  // The key's length is the upper bound for the compact text, which is then cut to what was
  // written. The entry may refer to it only after both resizes.
  node.compact.resize(key.size());
  node.compact.resize(
      static_cast<std::size_t>(write_compact(node.compact.data(), key) - node.compact.data()));
  node.entry.key = key;
  node.entry.compact = node.compact;
  // The entry points into its own node, and the index and class lists point at both, so a node
  // must keep its address while it is held.
  node.entry.value = &node.value;
  node.hash = hash;
  by_key_.add(hash, &node);
  count_parents(key, 1);
  // Each key is classified once, for the readers that scan the whole map.
  node.classes = key_classes(node.entry);
  const auto by_key = [](const Entry* a, const Entry* b) { return a->key < b->key; };
  for (std::size_t c = 0; node.classes >> c; ++c) {
    if (!(node.classes & (1u << c))) continue;
    auto& list = classes_[c];
    // Each class list is kept in key order, whatever order the keys arrive in.
    list.insert(std::upper_bound(list.begin(), list.end(), &node.entry, by_key), &node.entry);
  }
  // Counts the keys of each vehicle; only the step from 0 to 1 lists its number, and drop_node
  // takes it out again when the last key goes.
  if (auto vehicle = current_formation_key(key); vehicle && vehicle_keys_[*vehicle]++ == 0) {
    vehicles_.insert(std::upper_bound(vehicles_.begin(), vehicles_.end(), *vehicle), *vehicle);
  }
}

void EndpointValueMap::drop_node(Nodes::iterator it) {
  // `key` and `node` refer into the node itself, so it is freed last, after everything that
  // add_node entered has been taken back.
  const std::string& key = it->first;
  Node& node = it->second;
  for (std::size_t c = 0; node.classes >> c; ++c) {
    if (!(node.classes & (1u << c))) continue;
    auto& list = classes_[c];
    list.erase(std::find(list.begin(), list.end(), &node.entry));
  }
  if (auto vehicle = current_formation_key(key); vehicle && --vehicle_keys_[*vehicle] == 0) {
    vehicles_.erase(std::find(vehicles_.begin(), vehicles_.end(), *vehicle));
  }
  count_parents(key, -1);
  by_key_.erase(by_key_.find(node.hash, [&](const Node* n) { return n == &node; }));
  nodes_.erase(it);
}

void EndpointValueMap::count_parents(std::string_view key, int step) {
  const auto any = [](std::uint32_t) { return true; };
  // The text before each dot counts as a parent: "A/B.C.D" counts for "A/B" and "A/B.C". Only
  // hashes are stored, so two parents with the same hash share a count, and may_have_children can
  // then say yes without cause, but not miss a child.
  for (std::size_t dot = key.find('.'); dot != std::string_view::npos;
       dot = key.find('.', dot + 1)) {
    const std::size_t h = key_hash(key.substr(0, dot));
    const auto* slot = parents_.find(h, any);
    if (step > 0) {
      if (slot) {
        // Changing the item in place is allowed because the slot's position depends on the hash
        // alone.
        ++const_cast<HashSlots<std::uint32_t>::Slot*>(slot)->item;
      } else {
        parents_.add(h, 1);
      }
    } else if (slot && --const_cast<HashSlots<std::uint32_t>::Slot*>(slot)->item == 0) {
      // The count at zero marks the slot free; erase moves the rest of its run back.
      parents_.erase(slot);
    }
  }
}

bool EndpointValueMap::may_have_children(std::string_view node) const {
  return parents_.find(key_hash(node), [](std::uint32_t) { return true; }) != nullptr;
}

std::string_view EndpointValueMap::Entry::compact_from(std::size_t offset) const {
  offset = std::min(offset, key.size());
  // The letters and digits before the offset are the ones to skip in the compact text: for
  // "A/b.C1" from offset 4 these are "A" and "b", which leaves "c1". An offset past the end gives
  // an empty text.
  const auto dropped =
      std::count_if(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(offset), is_alnum);
  return compact.substr(static_cast<std::size_t>(dropped));
}

const EndpointValueMap::Entry* EndpointValueMap::find(std::string_view key) const {
  const Node* node = node_of(key, key_hash(key));
  return node ? &node->entry : nullptr;
}

EndpointValueMap::Range EndpointValueMap::with_prefix(std::string_view prefix) const {
  // In key order, keys sharing a prefix form one unbroken run that starts at the lower bound, so
  // the walk may stop at the first key that differs.
  auto first = nodes_.lower_bound(prefix);
  auto last = first;
  while (last != nodes_.end() && starts_with(last->first, prefix)) ++last;
  return {first, last};
}

PathText& PathText::append(std::string_view piece) {
  // Text stays in the inline buffer until a piece does not fit; then all of it moves to the heap
  // string, which takes the later pieces as well. size_ counts the inline text only.
  if (heap_.empty() && size_ + piece.size() <= inline_.size()) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!piece.empty()) std::memcpy(inline_.data() + size_, piece.data(), piece.size());
    size_ += piece.size();
    return *this;
  }
  if (heap_.empty()) heap_.assign(inline_.data(), size_);
  heap_.append(piece);
  return *this;
}

PathText& PathText::append_decimal(unsigned number) {
  // An unsigned of 32 bits has at most 10 digits, so to_chars cannot run out of room and its error
  // is not checked.
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  return append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

PathText formation_path(std::uint8_t vehicle, std::string_view rest) {
  PathText path;
  // `rest` brings its own separator: vehicle 2 with ".Function.X" gives
  // "CurrentFormation/2.Function.X".
  path.append(kFormation).append_decimal(vehicle).append(rest);
  return path;
}

// Whichever spelling is given, the one with the dot before "Function." comes first, so both lead
// to the same order of search. The forms are views of the caller's path and of rewritten_, so the
// path's text must outlive this object.
PathVariants::PathVariants(std::string_view path) {
  forms_[0] = path;
  count_ = 1;
  if (starts_with(path, kDriverFunction)) {
    append_replaced(rewritten_, path, kDriverFunction, kDriverSlashFunction);
    forms_ = {path, rewritten_.view()};
    count_ = 2;
    return;
  }
  if (starts_with(path, kDriverSlashFunction)) {
    append_replaced(rewritten_, path, kDriverSlashFunction, kDriverFunction);
    forms_ = {rewritten_.view(), path};
    count_ = 2;
    return;
  }
  if (starts_with(path, kFormation) && path.size() > kFormation.size()) {
    const std::string_view rest = path.substr(kFormation.size());
    // Only the first match is rewritten, so "CurrentFormation/0.Function.X" gains
    // "CurrentFormation/0/Function.X". The 10 skipped here and below is the length of ".Function."
    // and of "/Function.".
    if (auto dot = rest.find(".Function."); dot != std::string_view::npos) {
      rewritten_.append(kFormation)
          .append(rest.substr(0, dot))
          .append("/Function.")
          .append(rest.substr(dot + 10));
      forms_ = {path, rewritten_.view()};
      count_ = 2;
      return;
    }
    if (auto slash = rest.find("/Function."); slash != std::string_view::npos) {
      rewritten_.append(kFormation)
          .append(rest.substr(0, slash))
          .append(".Function.")
          .append(rest.substr(slash + 10));
      forms_ = {rewritten_.view(), path};
      count_ = 2;
    }
  }
}

std::vector<std::string> endpoint_path_variants(std::string_view path) {
  const PathVariants variants(path);
  return {variants.begin(), variants.end()};
}

std::optional<FoundValue> find_endpoint_value(std::string_view path, const ReadContext& ctx) {
  const PathVariants variants(path);
  // While connected, fresh children under either spelling win over an exact key. Without a
  // connection only exact keys are tried.
  if (ctx.connected) {
    for (std::string_view variant : variants) {
      // One hash search spares most paths the building of a prefix and the ordered search.
      if (!ctx.map.may_have_children(variant)) continue;
      const PathText prefix{variant, "."};
      std::optional<FoundValue> found;
      std::optional<std::uint64_t> newest;
      for (const auto& e : ctx.map.with_prefix(prefix)) {
        const auto observed = ctx.map.observed_at(e);
        // Children without a known time, or older than 2000 ms, are left out, so the object may
        // hold only some of the node's members.
        if (!observed || age_of(*observed, ctx.now_ms) > kFreshAgeMs) continue;
        if (!found) {
          found.emplace();
          // Cut from the child's key in the map and not from `variant`, whose text may end with
          // this function.
          found->endpoint = e.key.substr(0, variant.size());
          found->children = nlohmann::json::object();
        }
        // Members are named relative to the node: "A.B.C" under "A" becomes "B.C".
        found->children[std::string(e.key.substr(variant.size() + 1))] = *e.value;
        // The node is as old as its newest child: with children seen at 1000 and 1500 and a read
        // at 2000, its age is 500.
        newest = std::max(newest.value_or(0), *observed);
      }
      if (found) {
        found->freshness = freshness_of(newest, ctx.now_ms, true);
        return found;
      }
    }
  }
  for (std::string_view variant : variants) {
    if (const auto* e = ctx.map.find(variant)) {
      std::optional<FoundValue> found(std::in_place);
      // An exact key is returned at any age, so the caller must look at the freshness.
      found->freshness = freshness_of(ctx.map.observed_at(*e), ctx.now_ms, ctx.connected);
      found->endpoint = e->key;
      found->exact = e->value;
      return found;
    }
  }
  return std::nullopt;
}

std::optional<FeedValue> lookup_endpoint_value(std::string_view path, const ReadContext& ctx) {
  auto found = find_endpoint_value(path, ctx);
  if (!found) return std::nullopt;
  // An exact value still belongs to the map, while the children were gathered for this call and
  // can be moved out.
  if (found->exact) return found->to_feed();
  return FeedValue{found->freshness, std::string(found->endpoint), std::move(found->children)};
}

std::optional<double> json_number(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  // Infinities and NaN count as no number, so later arithmetic and rounding do not meet them.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<bool> json_value_as_bool(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_object()) {
    // Members come in sorted key order, so {"b": true, "a": false} gives false. Objects inside the
    // object are not searched.
    for (const auto& [key, member] : v.items()) {
      if (member.is_boolean()) return member.get<bool>();
    }
  }
  return std::nullopt;
}

std::optional<std::string> json_value_as_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) {
      if (member.is_string()) return member.get<std::string>();
    }
  }
  return std::nullopt;
}

std::optional<double> json_value_as_f64(const nlohmann::json& v) {
  if (auto n = json_number(v)) return n;
  if (v.is_object()) {
    // Members that are not numbers are passed over: {"Text": "x", "Value": 3} gives 3.
    for (const auto& [key, member] : v.items()) {
      if (auto n = json_number(member)) return n;
    }
  }
  return std::nullopt;
}

std::optional<double> json_number_by_keys(const nlohmann::json& v,
                                          std::initializer_list<std::string_view> keys) {
  if (!v.is_object()) return std::nullopt;
  // The order of `keys` is the order of preference; a member that is present but not a finite
  // number passes the turn to the next.
  for (std::string_view k : keys) {
    auto it = v.find(k);
    if (it == v.end()) continue;
    if (auto n = json_number(*it)) return n;
  }
  return std::nullopt;
}

std::optional<std::string> json_text_by_keys(const nlohmann::json& v,
                                             std::initializer_list<std::string_view> keys) {
  if (!v.is_object()) return std::nullopt;
  for (std::string_view k : keys) {
    auto it = v.find(k);
    // An empty string is accepted here, unlike in trimmed_text_by_keys.
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> trimmed_text_by_keys(const nlohmann::json& v,
                                                std::initializer_list<std::string_view> keys) {
  if (!v.is_object()) return std::nullopt;
  for (std::string_view k : keys) {
    auto it = v.find(k);
    if (it == v.end() || !it->is_string()) continue;
    std::string_view t = common::trim_white_space(it->get_ref<const std::string&>());
    // Blank text does not end the search, so a later key can still supply the name.
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

std::int32_t saturate_to_i32(double v) {
  // NaN fails both comparisons below and would reach the cast. The limits are tested first because
  // converting a double outside the target's range is undefined.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(v);
}

// std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int32_t round_to_i32(double v) { return saturate_to_i32(std::round(v)); }

TypedValue<HandleValue> read_handle_value(std::string_view path, const ReadContext& ctx) {
  auto fv = find_endpoint_value(path, ctx);
  if (!fv) return not_found<HandleValue>(ctx.connected);
  std::optional<HandleValue> value;
  const nlohmann::json& answer = fv->value();
  if (answer.is_object() && !answer.empty()) {
    HandleValue h;
    h.handle_position = json_number_by_keys(answer, {"HandlePosition"});
    if (auto it = answer.find("IsActive"); it != answer.end() && it->is_boolean()) {
      h.is_active = it->get<bool>();
    }
    // One usable member is enough. With neither, the result has no value but still names its
    // endpoint and freshness.
    if (h.handle_position || h.is_active) value = h;
  }
  return found(*fv, std::move(value));
}

TypedValue<std::string> read_text_value(std::string_view path, const ReadContext& ctx) {
  auto fv = find_endpoint_value(path, ctx);
  if (!fv) return not_found<std::string>(ctx.connected);
  return found(*fv, json_value_as_text(fv->value()));
}

TypedValue<std::int32_t> read_notch_value(std::string_view path, const ReadContext& ctx) {
  auto fv = find_endpoint_value(path, ctx);
  if (!fv) return not_found<std::int32_t>(ctx.connected);
  std::optional<std::int32_t> notch;
  if (auto n = json_value_as_f64(fv->value())) notch = round_to_i32(*n);
  return found(*fv, notch);
}

TypedValue<std::string> read_player_profile_name(const ReadContext& ctx) {
  auto fv = find_endpoint_value("DriverAid.PlayerInfo", ctx);
  if (!fv) return not_found<std::string>(ctx.connected);
  return found(*fv, trimmed_text_by_keys(fv->value(),
                                         {"playerProfileName", "playerProfile", "profileName"}));
}

std::optional<std::uint8_t> current_formation_key(std::string_view key) {
  if (key.size() <= 16 || !starts_with(key, kFormation)) return std::nullopt;
  std::string_view segment = key.substr(kFormation.size());
  // The vehicle number ends at the first dot or slash: "CurrentFormation/12/X" gives 12, while a
  // name or a number above 255 in that place gives nothing.
  segment = segment.substr(0, segment.find_first_of("./"));
  return parse_u8(segment);
}

const std::vector<std::uint8_t>& formation_vehicle_indices(const EndpointValueMap& map) {
  return map.vehicles();
}

std::optional<ControlOutput> first_control_output_fresh(std::span<const std::string> controls,
                                                        const ReadContext& ctx) {
  return first_control_output(controls, ctx, [](const Freshness& f) { return is_fresh(f); });
}

std::optional<ControlOutput> first_control_output_not_stale(std::span<const std::string> controls,
                                                            const ReadContext& ctx) {
  return first_control_output(controls, ctx, [](const Freshness& f) { return !is_stale(f); });
}

std::optional<FeedValue> lookup_numeric_endpoint_value(std::string_view path,
                                                       const ReadContext& ctx) {
  // Each spelling is tried as it stands and then with its tail from the first dot repeated, so
  // "A.Function.X" is also looked up as "A.Function.X.Function.X". The result names the spelling
  // without the repeat.
  for (std::string_view variant : PathVariants(path)) {
    if (const auto* e = ctx.map.find(variant)) {
      if (auto x = json_value_as_f64(*e->value)) {
        return FeedValue{freshness_of(ctx.map.observed_at(*e), ctx.now_ms, ctx.connected),
                         std::string(variant), *x};
      }
    }
    const std::size_t dot = variant.find('.');
    // A path without a dot has no tail to repeat, and the search ends here without the general
    // lookup below.
    if (dot == std::string_view::npos) return std::nullopt;
    if (const auto* e = ctx.map.find(PathText{variant, variant.substr(dot)})) {
      if (auto x = json_value_as_f64(*e->value)) {
        return FeedValue{freshness_of(ctx.map.observed_at(*e), ctx.now_ms, ctx.connected),
                         std::string(variant), *x};
      }
    }
  }
  // The general lookup may put a node together from its children, so the value handed back can be
  // an object.
  return lookup_endpoint_value(path, ctx);
}

std::optional<FeedValue> read_flag_candidates(std::string_view well_known, const ReadContext& ctx,
                                              const KeyTest& test) {
  const PathVariants variants(well_known);
  std::vector<std::string_view> candidates(variants.begin(), variants.end());
  for (const auto* e : ctx.map.keys_of(test.key_class)) candidates.push_back(e->key);
  // Sorting makes the choice among equally good candidates follow key order, and lets unique drop
  // a well-known path that is also in the class list.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  struct Kept {
    FeedValue feed;
    bool flag;
  };
  std::vector<Kept> kept;
  for (std::string_view c : candidates) {
    auto fv = find_endpoint_value(c, ctx);
    if (!fv) continue;
    if (auto flag = json_value_as_bool(fv->value())) kept.push_back({fv->to_feed(), *flag});
  }
  if (kept.empty()) return std::nullopt;
  using Rule = bool (*)(const Kept&);
  // The rules run from strongest to weakest: a fresh false beats a true that is not fresh, and
  // within one rule the first key in order wins.
  const Rule rules[] = {
      [](const Kept& k) { return is_fresh(k.feed.freshness) && k.flag; },
      [](const Kept& k) { return is_fresh(k.feed.freshness); },
      [](const Kept& k) { return !is_stale(k.feed.freshness) && k.flag; },
      [](const Kept& k) { return !is_stale(k.feed.freshness); },
  };
  for (Rule rule : rules) {
    for (auto& k : kept) {
      if (rule(k)) return std::move(k.feed);
    }
  }
  // No rule matched, so every candidate is stale, and the first in key order is returned.
  return std::move(kept.front().feed);
}

bool wheel_slip_words(std::string_view, std::string_view c) {
  // Each word below holds "slip"; most keys are turned away by this one search.
  if (!contains(c, "slip")) return false;
  if (!contains(c, "currentformation") && !contains(c, "currentdrivableactor")) return false;
  if (contains(c, "wheelslip") || contains(c, "slipping")) return true;
  // Lets the two words stand apart, as in "wheel2slip".
  return contains(c, "wheel") && contains(c, "slip");
}

bool traction_lock_words(std::string_view, std::string_view c) {
  // Each accepting word below holds "lock".
  if (!contains(c, "lock")) return false;
  if (!contains(c, "currentformation") && !contains(c, "currentdrivableactor")) return false;
  // "unlockcontrols" itself contains "lock", so it is refused before the looser test below can
  // accept it next to "traction".
  if (contains(c, "unlockcontrols")) return false;
  if (contains(c, "tractionlocked") || contains(c, "tractionlock")) return true;
  return contains(c, "traction") && contains(c, "lock");
}

bool is_driver_input_power_handle(std::string_view path, std::string_view suffix) {
  constexpr std::string_view kPrefix = "DriverInput/";
  if (!starts_with(path, kPrefix)) return false;
  std::string_view name = path.substr(kPrefix.size());
  // The words are looked for in the control's name only, up to its first dot, while the suffix is
  // tested on the whole path.
  name = name.substr(0, name.find('.'));
  if (!ends_with(path, suffix)) return false;
  // The words are lower case: a byte-wise search that lowers the name's capitals as it goes.
  const auto has = [&](std::string_view w) {
    return std::search(name.begin(), name.end(), w.begin(), w.end(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           }) != name.end();
  };
  // A brake handle is refused even if it is called master or regulator, unless power, throttle or
  // traction is named too: "MasterBrake" fails, "ThrottleBrake" passes.
  if (has("brake") && !has("power") && !has("throttle") && !has("traction")) return false;
  return has("master") || has("power") || has("throttle") || has("traction") || has("regulator");
}

}  // namespace engine::dashboard_feed
