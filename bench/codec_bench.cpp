// Reading and decoding a profile-shaped document of 1,000 bindings, beside the bare parse of
// the same text (libyaml's events, nlohmann's parse). Prints the decode cost as a factor of
// the bare parse. Then the memory of the parsed tree of a settings-shaped document of several
// MiB (one long array of numbers, many small records), beside nlohmann's tree of the same
// text: bytes held once parsed, per node and per byte of text. Global operator new counts them.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <yaml.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bench/factor_reporter.hpp"
#include "codec/codec.hpp"

namespace {
// Heap bytes now held through the global operator new, in usable block sizes rather than requested
// ones. operator new adds and release subtracts malloc_usable_size of the same pointer, so a block
// that is freed takes back exactly what it added. The counter is shared by all threads; relaxed
// order is enough because no other data is published through it.
std::atomic<std::int64_t> g_live_bytes{0};
[[gnu::noinline]] void release(void* p) noexcept {
  if (!p) return;
  // The size has to be read before std::free, since the pointer may not be queried afterwards.
  g_live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)),
                         std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
  // malloc(0) may return null, which the next line would take for exhausted memory; asking for one
  // byte gives an empty request a real, distinct pointer.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  g_live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)),
                         std::memory_order_relaxed);
  return p;
}
// Forwards to the single-object form, so an array is counted once, there.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size passed in is ignored: it is the requested size, while the counter works in usable
// sizes, and mixing the two would make it drift.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace bench {

struct Axis {
  std::uint16_t axis = 0;
};
struct Button {
  std::uint16_t button = 0;
};
using Kind = std::variant<Axis, Button>;
struct Source {
  std::string device;
  Kind kind;
};
struct DirectAbsolute {};
struct RateControl {
  float max_rate = 0;
  float deadzone_center = 0;
  std::string curve = "linear";
};
using Mode = std::variant<DirectAbsolute, RateControl>;
struct Expo {
  float k = 0;
};
using Curve = std::variant<std::string, Expo>;
enum class Priority : std::uint8_t { Bulk, Interactive, Emergency };
struct Binding {
  std::optional<std::uint32_t> id;
  std::optional<std::string> comment;
  Source source;
  std::string target;
  float sensitivity = 1.0f;
  Mode mode;
  Curve curve = std::string("linear");
  bool invert = false;
  Priority priority = Priority::Interactive;
};
struct Profile {
  std::uint32_t schema_version = 0;
  std::string name;
  std::vector<Binding> bindings;
};

// The pointer parameter only selects the overload by type and is never read. Each of these
// functions builds its description once, on the first call, and returns a reference to that
// static, so a benchmark loop does not pay for building it again.
const codec::Record<Axis>& codec_describe(const Axis*) {
  static const auto r = codec::Record<Axis>("Axis").field("axis", &Axis::axis);
  return r;
}
const codec::Record<Button>& codec_describe(const Button*) {
  static const auto r = codec::Record<Button>("Button").field("button", &Button::button);
  return r;
}
// Kind is a std::variant, yet argument-dependent look-up still reaches this namespace through its
// template arguments Axis and Button. The same holds for Mode and Curve below.
const codec::Untagged<Kind>& codec_describe(const Kind*) {
  static const auto u =
      codec::Untagged<Kind>("BindingSourceKind").alternative<Axis>().alternative<Button>();
  return u;
}
const codec::Record<Source>& codec_describe(const Source*) {
  // The kind is attached with rest rather than field, so it is given no key of its own here,
  // unlike device.
  static const auto r =
      codec::Record<Source>("BindingSource").field("device", &Source::device).rest(&Source::kind);
  return r;
}
const codec::Record<RateControl>& codec_describe(const RateControl*) {
  static const auto r =
      codec::Record<RateControl>("RateControl")
          .field("max_rate", &RateControl::max_rate)
          .field("deadzone_center", &RateControl::deadzone_center, codec::defaulted)
          .field("curve", &RateControl::curve, codec::defaulted);
  return r;
}
const codec::Tagged<Mode>& codec_describe(const Mode*) {
  static const auto t = codec::Tagged<Mode>("BindingMode")
                            .variant<DirectAbsolute>("direct_absolute", "DirectAbsolute")
                            .variant<RateControl>("rate_control", "RateControl");
  return t;
}
const codec::Record<Expo>& codec_describe(const Expo*) {
  static const auto r = codec::Record<Expo>("Expo").field("k", &Expo::k).without_list_form();
  return r;
}
const codec::Untagged<Curve>& codec_describe(const Curve*) {
  static const auto u =
      codec::Untagged<Curve>("CurveDef").alternative<std::string>().alternative<Expo>();
  return u;
}
const codec::Enum<Priority>& codec_describe(const Priority*) {
  static const codec::Enum<Priority> e("DispatchPriorityYaml",
                                       {{"bulk", Priority::Bulk},
                                        {"interactive", Priority::Interactive},
                                        {"emergency", Priority::Emergency}});
  return e;
}
const codec::Record<Binding>& codec_describe(const Binding*) {
  static const auto r = codec::Record<Binding>("Binding")
                            .field("id", &Binding::id, codec::optional)
                            .field("comment", &Binding::comment, codec::optional)
                            .field("source", &Binding::source)
                            .field("target", &Binding::target, codec::defaulted)
                            .field("sensitivity", &Binding::sensitivity, codec::defaulted)
                            .field("mode", &Binding::mode)
                            .field("curve", &Binding::curve, codec::defaulted)
                            .field("invert", &Binding::invert, codec::defaulted)
                            .field("priority", &Binding::priority, codec::defaulted);
  return r;
}
const codec::Record<Profile>& codec_describe(const Profile*) {
  static const auto r = codec::Record<Profile>("Profile")
                            .field("schema_version", &Profile::schema_version)
                            .field("name", &Profile::name)
                            .field("bindings", &Profile::bindings, codec::defaulted);
  return r;
}

// Fills n bindings from the index alone, so every run measures the same text. Binding 0 gets a
// comment, axis 0, rate control, an Expo curve and Emergency; binding 1 gets button 1, no comment,
// and keeps the default mode and curve. With n = 1000 there are 334 comments, 250 rate controls
// and 200 emergencies.
Profile make_profile(int n) {
  Profile p;
  p.schema_version = 4;
  p.name = "Bench profile";
  for (int i = 0; i < n; ++i) {
    Binding b;
    b.id = static_cast<std::uint32_t>(i);
    if (i % 3 == 0) b.comment = "binding number " + std::to_string(i);
    b.source.device = "raildriver:05f3:00d2";
    if (i % 2) {
      // Only odd i comes here, so the buttons are the odd numbers 1 to 39; the axes below run from
      // 0 to 6.
      b.source.kind = Button{static_cast<std::uint16_t>(i % 40)};
    } else {
      b.source.kind = Axis{static_cast<std::uint16_t>(i % 7)};
    }
    b.target = "Throttle" + std::to_string(i);
    b.sensitivity = 0.75f;
    // A multiple of 4 is even, so rate control falls on axis bindings only. The others keep
    // DirectAbsolute, the first alternative of Mode, and the "linear" curve.
    if (i % 4 == 0) {
      b.mode = RateControl{2.5f, 0.05f, "expo"};
      b.curve = Expo{1.5f};
    }
    b.priority = i % 5 == 0 ? Priority::Emergency : Priority::Interactive;
    p.bindings.push_back(b);
  }
  return p;
}

const std::string& yaml_text() {
  // Encoded on the first call and then kept. The benchmarks fetch the text before their loop, so
  // the encoding stays out of the timing.
  static const std::string t = codec::to_yaml(make_profile(1000)).value();
  return t;
}
const std::string& json_text() {
  static const std::string t = codec::to_json_text(make_profile(1000), codec::JsonLayout::Indented);
  return t;
}

// The baseline for the YAML decode: pulls each event from the parser and drops it, building no
// tree and no Profile. The parser is set up and deleted within each iteration, so that cost is
// part of the figure.
void BM_LibyamlEvents(benchmark::State& state) {
  const std::string& text = yaml_text();
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    yaml_event_t ev;
    std::size_t events = 0;
    for (;;) {
      if (!yaml_parser_parse(&parser, &ev)) break;
      // The type is read before yaml_event_delete, which clears the event.
      const bool end = ev.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&ev);
      ++events;
      if (end) break;
    }
    yaml_parser_delete(&parser);
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CodecYamlDecode(benchmark::State& state) {
  const std::string& text = yaml_text();
  for (auto _ : state) {
    auto p = codec::from_yaml<Profile>(text);
    // The 1000 must match the count given to make_profile in yaml_text and json_text; a decode
    // that loses bindings is reported as an error instead of as a fast time.
    if (!p || p->bindings.size() != 1000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = json_text();
  for (auto _ : state) {
    // The tree is destroyed at the end of each iteration, so freeing it is timed along with the
    // parse.
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Goes from the text to a finished Profile, on the same text as BM_NlohmannParse, so the two times
// can be divided by each other.
void BM_CodecJsonTextDecode(benchmark::State& state) {
  const std::string& text = json_text();
  for (auto _ : state) {
    auto p = codec::from_json_text<Profile>(text);
    if (!p || p->bindings.size() != 1000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// About 8 MiB: 600,000 numbers in one array and 40,000 small records of texts and numbers.
const std::string& large_json_text() {
  static const std::string t = [] {
    std::string out = "{\"samples\": [";
    for (int i = 0; i < 600'000; ++i) {
      if (i) out += ", ";
      // Fractions and integers alternate: 0.25, 1, 2.25, 3 and so on, so the tree holds both kinds
      // of number.
      out += i % 2 ? std::to_string(i) : std::to_string(i) + ".25";
    }
    out += "], \"entries\": [";
    for (int i = 0; i < 40'000; ++i) {
      if (i) out += ",\n";
      // The constant keeps the last group at twelve digits for each i, up to 100000039999, so
      // every id is 36 characters long. It is too large for a 32-bit int, so the literal takes a
      // wider type and the sum does not overflow.
      out += "{\"id\": \"3f2b9c1e-0000-4000-8000-" + std::to_string(100000000000 + i) +
             "\", \"name\": \"Entry " + std::to_string(i) +
             "\", \"level\": " + std::to_string(i % 100) + ", \"on\": true}";
    }
    out += "]}";
    return out;
  }();
  return t;
}

// Parses once per iteration and reports what the tree holds while alive.
template <class Parse>
void tree_memory(benchmark::State& state, Parse parse) {
  // Fetched before the first reading of the counter, so the text's own memory is not taken for
  // part of a tree.
  const std::string& text = large_json_text();
  std::int64_t held = 0;
  std::size_t nodes = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live_bytes.load();
    auto tree = parse(text, nodes);
    // Read while the tree is alive. Temporaries the parser has already freed cancel out, leaving
    // the heap blocks still held; the tree object itself is on the stack and not included. The
    // tree dies at the end of the iteration, so the next one starts level, and the last
    // iteration's value is the one reported.
    held = g_live_bytes.load() - before;
    benchmark::DoNotOptimize(tree);
  }
  state.counters["text_MiB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  state.counters["tree_MiB"] = static_cast<double>(held) / (1024.0 * 1024.0);
  state.counters["bytes_per_node"] = static_cast<double>(held) / static_cast<double>(nodes);
  state.counters["x_text"] = static_cast<double>(held) / static_cast<double>(text.size());
}

// Counts a value as one node plus everything below it, and one more for each object key. {"a": [1,
// 2]} gives 5: the object, its key, the array and two numbers. The large document gives 960,005:
// 600,001 for the samples, 360,001 for the entries at nine per record, and three for the root and
// its two keys.
std::size_t count_nodes(const nlohmann::json& j) {
  std::size_t n = 1;
  if (j.is_structured()) {
    // Iterating over an object yields its values only, which is why the keys are added separately.
    for (const auto& c : j) n += count_nodes(c);
    if (j.is_object()) n += j.size();  // the keys, as the codec's tree counts them
  }
  return n;
}

void BM_TreeMemory_Codec(benchmark::State& state) {
  tree_memory(state, [](const std::string& text, std::size_t& nodes) {
    auto v = codec::parse_json_text(text);
    // A failed parse leaves one node, so that bytes_per_node does not divide by zero.
    nodes = v ? v->node_count() : 1;
    return v;
  });
}

void BM_TreeMemory_Nlohmann(benchmark::State& state) {
  tree_memory(state, [](const std::string& text, std::size_t& nodes) {
    auto j = nlohmann::json::parse(text);
    // This walk runs inside the timed loop, so the time shown for this benchmark is more than the
    // parse; the memory figure is unaffected, as the walk keeps nothing.
    nodes = count_nodes(j);
    return j;
  });
}

BENCHMARK(BM_LibyamlEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecYamlDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecJsonTextDecode)->Unit(benchmark::kMillisecond);
// Three iterations are enough here, since the result is the memory held and not an average over
// time.
BENCHMARK(BM_TreeMemory_Codec)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TreeMemory_Nlohmann)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::FactorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must be spelt as the registered functions are, and the factors can only be printed
  // after the run has given the reporter its times. Each call names the decode first and its bare
  // parse second.
  reporter.print_factor("BM_CodecYamlDecode", "BM_LibyamlEvents");
  reporter.print_factor("BM_CodecJsonTextDecode", "BM_NlohmannParse");
  benchmark::Shutdown();
  return 0;
}
