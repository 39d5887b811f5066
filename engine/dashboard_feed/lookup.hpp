// The values of one read and how readers find them: the endpoint value map, indexed once per
// read, the lookup of a path under its dotted and slashed forms (regrouping fresh child keys
// into one object), the rules that read an answer as a number, flag or text, the typed-value
// builders that read one endpoint each, and the name rules over endpoint keys.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/dashboard_feed/freshness.hpp"
#include "engine/dashboard_feed/typed.hpp"

namespace tsw_subs {
template <class V>
class JournaledMap;
}

namespace engine::dashboard_feed {

// The kinds of key that readers look for among all keys of a read. Every key is classified
// once, when the map is built, so a reader visits only the keys of its kind.
enum class KeyClass : std::uint8_t {
  WheelSlip,
  TractionLock,
  DoorOutput,
  TractiveForce,
  BrakePadNetForce,
  BrakePadLocalForce,
  BrakePadFrictionEffort,
  BrakeCylinderPistonForce,
  BrakingForce,
};
inline constexpr std::size_t kKeyClassCount = 9;

// The latest JSON value of every subscribed key and, apart, its observation time. It is kept
// between reads and told only what changed, so a read costs the same however many keys sit
// still. Its keys are kept in byte order beside their compact forms, so that a node's children
// are one range and a key scan visits the keys in a fixed order; a lookup of a whole key is
// hashed, and a node without children is known as such without a search.
class EndpointValueMap {
 public:
  struct Entry {
    std::string_view key;
    std::string_view compact;  // engine::bridge_tasks::lowercase_key of the key
    const nlohmann::json* value = nullptr;
    // The compact form of key.substr(offset): compact forms drop and lower bytes one by one.
    std::string_view compact_from(std::size_t offset) const;

    // Its observation time, read through EndpointValueMap::observed_at: kept here, or, for a map
    // that reads the times from a cache, what the cache held when this pass first asked.
    mutable std::optional<std::uint64_t> observed;
    mutable std::uint64_t observed_pass = 0;
  };

 private:
  struct Node {
    nlohmann::json value;
    std::string compact;
    Entry entry;
    std::size_t hash = 0;  // of the key
    std::uint16_t classes = 0;
  };
  using Nodes = std::map<std::string, Node, std::less<>>;

  // An open-addressed table of hashes, each with an item (a default item marks a free slot),
  // at most half full: a probe reads one slot where a node-based table follows three pointers
  // through memory, which counts once the keys no longer fit the cache. Most look-ups ask for
  // keys that are not there; a filter of a sixteenth of the table's size answers nearly all of
  // those without reading the table.
  template <class T>
  class HashSlots {
   public:
    struct Slot {
      std::size_t hash = 0;
      T item{};
    };
    template <class Match>
    const Slot* find(std::size_t hash, Match&& match) const;
    Slot& add(std::size_t hash, T item);
    void erase(const Slot* slot);
    void prefetch(std::size_t hash) const;
    void clear();

   private:
    std::size_t mask() const { return slots_.size() - 1; }
    // Two bits of one word for each hash added; bits of erased hashes stay until the filter is
    // made again from the table.
    static std::uint64_t filter_bits(std::size_t hash);
    std::size_t filter_word(std::size_t hash) const;
    bool may_hold(std::size_t hash) const;
    void refill();
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    std::vector<std::uint64_t> filter_;
    std::size_t erased_ = 0;  // since the filter was made
  };

 public:
  // Entries in byte order of their keys.
  class Range {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = Entry;
      using difference_type = std::ptrdiff_t;
      using pointer = const Entry*;
      using reference = const Entry&;
      iterator() = default;
      explicit iterator(Nodes::const_iterator it) : it_(it) {}
      const Entry& operator*() const { return it_->second.entry; }
      const Entry* operator->() const { return &it_->second.entry; }
      iterator& operator++() {
        ++it_;
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++it_;
        return old;
      }
      bool operator==(const iterator&) const = default;

     private:
      Nodes::const_iterator it_;
    };
    Range(Nodes::const_iterator first, Nodes::const_iterator last) : first_(first), last_(last) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(last_); }
    bool empty() const { return first_ == last_; }

   private:
    Nodes::const_iterator first_, last_;
  };

  EndpointValueMap() = default;
  EndpointValueMap(const std::unordered_map<std::string, nlohmann::json>& values,
                   const std::unordered_map<std::string, std::uint64_t>& observed);
  // A move keeps the nodes, to which the entries point.
  EndpointValueMap(EndpointValueMap&&) = default;
  EndpointValueMap& operator=(EndpointValueMap&&) = default;
  EndpointValueMap(const EndpointValueMap&) = delete;
  EndpointValueMap& operator=(const EndpointValueMap&) = delete;

  // The keys whose values changed in the cache, gathered first and then applied together, so that
  // the memory loads of many keys overlap instead of waiting one after the other. Its storage is
  // kept from one batch to the next.
  class ChangeBatch {
   public:
    ChangeBatch();
    void add_value(std::string_view key, const nlohmann::json* value);
    void clear();
    bool empty() const { return changes_.empty(); }

   private:
    friend class EndpointValueMap;
    struct Change {
      std::size_t at = 0;  // the key in text_
      std::size_t size = 0;
      std::size_t hash = 0;
      bool present = false;  // a value, in values_; false: removed
      std::size_t value = 0;
    };
    std::string text_;
    std::vector<Change> changes_;
    std::vector<nlohmann::json> values_;
  };

  // Starts a pass whose times of observation come from `times`, each read when a reader first
  // asks for a key's in the pass, instead of being kept here by set_observed: a group read
  // writes the time of every key it read, and most of them no reader asks for. The times asked
  // for are kept in the entries, so such a map is read by one pass at a time.
  void read_observed_from(const tsw_subs::JournaledMap<std::uint64_t>* times);
  // A key's time of observation (none: not known).
  std::optional<std::uint64_t> observed_at(const Entry& e) const;

  // One key's new value (null: the key has none any more).
  void set_value(std::string_view key, const nlohmann::json* value);
  // One key's new observation time (none: the key has none any more).
  void set_observed(std::string_view key, std::optional<std::uint64_t> observed_at_ms);
  void clear();
  // Every change of the batch in its order, as set_value would apply them.
  // The batch's values are moved out; it is cleared.
  void apply(ChangeBatch& batch);

  // Every key in byte order.
  Range entries() const { return {nodes_.begin(), nodes_.end()}; }
  std::size_t size() const { return nodes_.size(); }
  const Entry* find(std::string_view key) const;
  // The keys that begin with `prefix`, in byte order.
  Range with_prefix(std::string_view prefix) const;
  // False when no key begins with `node` + "."; true when one may.
  bool may_have_children(std::string_view node) const;
  // The keys of one kind, in byte order.
  std::span<const Entry* const> keys_of(KeyClass c) const {
    return classes_[static_cast<std::size_t>(c)];
  }
  // The formation vehicles that keys name, ascending, without repeats.
  const std::vector<std::uint8_t>& vehicles() const { return vehicles_; }

 private:
  void add_node(Nodes::iterator it, std::size_t hash);
  void drop_node(Nodes::iterator it);
  void count_parents(std::string_view key, int step);
  Node* node_of(std::string_view key, std::size_t hash) const;
  void set_value(std::string_view key, std::size_t hash, const nlohmann::json* value,
                 nlohmann::json* movable);
  void set_observed(std::string_view key, std::size_t hash,
                    std::optional<std::uint64_t> observed_at_ms);

  Nodes nodes_;
  HashSlots<Node*> by_key_;
  const tsw_subs::JournaledMap<std::uint64_t>* observed_from_ = nullptr;
  std::uint64_t pass_ = 1;
  // Observation times of keys that have no value yet.
  std::unordered_map<std::string, std::uint64_t> waiting_observed_;
  // For each text that ends right before a "." of some key, by its hash: how many keys. A
  // collision only costs a search that finds nothing.
  HashSlots<std::uint32_t> parents_;
  std::array<std::vector<const Entry*>, kKeyClassCount> classes_;
  std::array<std::uint32_t, 256> vehicle_keys_{};
  std::vector<std::uint8_t> vehicles_;
};

// One read's inputs, the same for every lookup of the read.
struct ReadContext {
  const EndpointValueMap& map;
  std::uint64_t now_ms = 0;
  bool connected = false;
};

// A path built from pieces, held inline when it is as short as endpoint paths are, so that
// forming a path to look up allocates nothing.
class PathText {
 public:
  PathText() = default;
  PathText(std::initializer_list<std::string_view> pieces) {
    for (std::string_view p : pieces) append(p);
  }
  PathText& append(std::string_view piece);
  PathText& append_decimal(unsigned number);
  std::string_view view() const {
    return heap_.empty() ? std::string_view(inline_.data(), size_) : heap_;
  }
  operator std::string_view() const { return view(); }

 private:
  std::array<char, 144> inline_{};
  std::size_t size_ = 0;
  std::string heap_;  // the whole text, once it outgrows the inline buffer
};

// "CurrentFormation/" + the vehicle's index + `rest`.
PathText formation_path(std::uint8_t vehicle, std::string_view rest = {});

// The variants of a path in the order they are tried (see endpoint_path_variants), the path
// itself viewed in place and a rewritten form held inline.
class PathVariants {
 public:
  explicit PathVariants(std::string_view path);
  PathVariants(const PathVariants&) = delete;
  PathVariants& operator=(const PathVariants&) = delete;
  const std::string_view* begin() const { return forms_.data(); }
  const std::string_view* end() const { return forms_.data() + count_; }

 private:
  PathText rewritten_;
  std::array<std::string_view, 2> forms_;
  std::size_t count_ = 0;
};

// A value found under a path and read in place: the endpoint views the map's key, the value is
// the map's own or, for a node read through its children, the object regrouped from them.
// Valid while the map lives.
struct FoundValue {
  Freshness freshness;
  std::string_view endpoint;
  const nlohmann::json* exact = nullptr;
  nlohmann::json children;

  const nlohmann::json& value() const { return exact ? *exact : children; }
  // An owned copy, for a reader that keeps what it found.
  FeedValue to_feed() const { return {freshness, std::string(endpoint), value()}; }
};

// The lookup of lookup_endpoint_value without its copies.
std::optional<FoundValue> find_endpoint_value(std::string_view path, const ReadContext& ctx);

// The dotted form first, then the slashed one, for functions of the driven and formation
// vehicles; every other path alone.
std::vector<std::string> endpoint_path_variants(std::string_view path);

std::optional<FeedValue> lookup_endpoint_value(std::string_view path, const ReadContext& ctx);

std::optional<bool> json_value_as_bool(const nlohmann::json& value);
std::optional<std::string> json_value_as_text(const nlohmann::json& value);
std::optional<double> json_value_as_f64(const nlohmann::json& value);
// A finite JSON number as a double.
std::optional<double> json_number(const nlohmann::json& value);
std::optional<double> json_number_by_keys(const nlohmann::json& value,
                                          std::initializer_list<std::string_view> keys);
std::optional<std::string> json_text_by_keys(const nlohmann::json& value,
                                             std::initializer_list<std::string_view> keys);
// The first of the keys whose member is a text that is not blank, without its surrounding
// white space.
std::optional<std::string> trimmed_text_by_keys(const nlohmann::json& value,
                                                std::initializer_list<std::string_view> keys);

// Nearest whole number, halves away from zero, saturated to 32 bits (NaN gives 0).
std::int32_t round_to_i32(double v);
std::int32_t saturate_to_i32(double v);

TypedValue<HandleValue> read_handle_value(std::string_view path, const ReadContext& ctx);
TypedValue<std::string> read_text_value(std::string_view path, const ReadContext& ctx);
TypedValue<std::int32_t> read_notch_value(std::string_view path, const ReadContext& ctx);
TypedValue<std::string> read_player_profile_name(const ReadContext& ctx);

// The vehicle index that a "CurrentFormation/<n>..." key names, if any.
std::optional<std::uint8_t> current_formation_key(std::string_view key);
// The vehicles present in the map, ascending, without repeats.
const std::vector<std::uint8_t>& formation_vehicle_indices(const EndpointValueMap& map);

// The first control output (GetCurrentOutputValue, then CalcTargetOutputValue of each control)
// that reads as a finite number and whose state passes the test; the number rides along.
struct ControlOutput {
  FeedValue feed;
  double number = 0.0;
};
std::optional<ControlOutput> first_control_output_fresh(std::span<const std::string> controls,
                                                        const ReadContext& ctx);
std::optional<ControlOutput> first_control_output_not_stale(std::span<const std::string> controls,
                                                            const ReadContext& ctx);

// A path read as a number, also where the value sits under a child key ("X.Prop.Prop").
std::optional<FeedValue> lookup_numeric_endpoint_value(std::string_view path,
                                                       const ReadContext& ctx);

// A test of a key (the raw key and its compact form are handed in) and the kind of key it
// accepts, under which the map keeps the keys it accepted.
struct KeyTest {
  KeyClass key_class;
  bool (*accepts)(std::string_view key, std::string_view compact);
  bool operator()(std::string_view key, std::string_view compact) const {
    return accepts(key, compact);
  }
};
bool wheel_slip_words(std::string_view key, std::string_view compact);
bool traction_lock_words(std::string_view key, std::string_view compact);
inline constexpr KeyTest is_wheel_slip_key{KeyClass::WheelSlip, wheel_slip_words};
inline constexpr KeyTest is_traction_lock_key{KeyClass::TractionLock, traction_lock_words};

// Flags read from a well-known endpoint and every key the test accepts.
std::optional<FeedValue> read_flag_candidates(std::string_view well_known, const ReadContext& ctx,
                                              const KeyTest& test);
bool is_driver_input_power_handle(std::string_view path, std::string_view suffix);

inline bool is_fresh(const Freshness& f) { return f.state == FreshnessState::Fresh; }
inline bool is_stale(const Freshness& f) { return f.state == FreshnessState::Stale; }
inline bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}
inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
inline bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace engine::dashboard_feed
