/*
 * Generates the two TypeScript files of the page's command interface as text. typescript()
 * declares the shared records in one writer, then has wrapper() turn each command row into an
 * arrow function, with parameter() writing each argument's declaration and the member it sends.
 * The same writer serves all rows, so the types they name end up in the records text. Last, the
 * words of the wrappers are matched against the declared type names to build the import line.
 */
#include "app/command_types.hpp"

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "app/commands/row.hpp"
#include "app/record_types.hpp"
#include "codec/shape.hpp"
#include "codec/write.hpp"

namespace app::command_types {

namespace {

constexpr std::string_view kHeader =
    "// Written at build time by kestrelink_record_types from the command table's argument\n"
    "// records. Not edited by hand and not kept in git.\n"
    "// Argument keys are camelCase; an optional argument the caller leaves out is sent as null\n"
    "// (or as its default), so the engine always sees the same keys.\n"
    "import { invokeCommand } from \"../src/api/invoke\";\n";
constexpr std::string_view kPreamble =
    "\nconst opt = <T>(v: T | undefined): T | null => (v === undefined ? null : v);\n\n";

// Whether a form is a scalar or a list of scalars. The descriptions give a record's written form,
// and its reader takes more than that (null for an optional member, no key for a defaulted one),
// so a record, union or enumeration argument is typed `unknown`, as the page's own forms of them
// are looser still.
class Plain : public codec::ShapeVisitor {
 public:
  // Starts true and is only ever cleared, so one record, map, union or enumeration at any depth of
  // lists and nullables settles the answer.
  bool plain = true;
  void scalar(codec::Scalar) override {}
  void nullable(codec::ShapeFn inner) override { inner(*this); }
  void list(codec::ShapeFn item) override { item(*this); }
  void text_map(codec::ShapeFn) override { plain = false; }
  void record(std::string_view, std::span<const codec::FieldShape>, codec::ShapeFn) override {
    plain = false;
  }
  void enumeration(std::string_view, std::span<const std::string>) override { plain = false; }
  void tagged(std::string_view, std::string_view, std::span<const codec::VariantShape>) override {
    plain = false;
  }
  void untagged(std::string_view, std::span<const codec::ShapeFn>) override { plain = false; }
};

bool plain(codec::ShapeFn shape) {
  Plain v;
  shape(v);
  return v.plain;
}

// One parameter and the member it sends.
struct Parameter {
  std::string declaration;
  std::string member;
};

// `optional_tail` says that this field and all after it are optional.
Parameter parameter(const companion::commands::ArgInfo& field, codec::TypeScriptWriter& types,
                    bool optional_tail) {
  const std::string key(field.key);
  // Array.from turns the typed array into an ordinary array of numbers before it is sent.
  if (field.bytes) return {key + ": Uint8Array", key + ": Array.from(" + key + ")"};
  const std::string type = plain(field.shape) ? types.expression(field.shape) : "unknown";
  if (!field.optional) return {key + ": " + type, key};
  // A left-out optional parameter may stand only after the required ones.
  Parameter p{key + (optional_tail ? "?: " : ": ") + type + " | null" +
                  (optional_tail ? "" : " | undefined"),
              key + ": opt(" + key + ")"};
  if (!field.page_default.empty())
    p.member = key + ": " + key + " ?? " + std::string(field.page_default);
  return p;
}

std::string wrapper(const commands::Row& row, codec::TypeScriptWriter& types) {
  const auto fields = row.args();
  std::vector<Parameter> parameters;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    bool tail = true;
    // With fields required, optional, required, optional, only the last gets tail true; the second
    // is followed by a required one.
    for (std::size_t j = i; j < fields.size(); ++j) tail = tail && fields[j].optional;
    parameters.push_back(parameter(fields[i], types, tail));
  }
  std::string declarations, members;
  for (const Parameter& p : parameters) {
    declarations += (declarations.empty() ? "" : ", ") + p.declaration;
    members += (members.empty() ? "" : ", ") + p.member;
  }
  std::string name;
  codec::append_json_string(name, row.name);
  std::string call =
      "invokeCommand(" + name + (members.empty() ? "" : ", { " + members + " }") + ")";
  std::string answer;
  // A row without an answer shape gets no declared type, and the wrapper takes whatever type
  // invokeCommand returns.
  if (row.answer) {
    answer = ": Promise<" + types.expression(row.answer) + ">";
    call += " as Promise<" + types.expression(row.answer) + ">";
  }
  return "export const " + wrapper_name(row.name) + " = (" + declarations + ")" + answer +
         " =>\n  " + call + ";\n";
}

}  // namespace

std::string wrapper_name(std::string_view command) {
  std::string out;
  bool upper = false;
  for (char c : command) {
    // An underscore is dropped and only raises the next other character, so a run of them counts
    // as one and a closing one vanishes.
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

Files typescript() {
  codec::TypeScriptWriter types;
  record_types::declare(types);
  std::string wrappers;
  for (auto group : commands::kGroups) {
    for (const commands::Row& row : group()) wrappers += wrapper(row, types);
  }
  // finish() must come after the loop over the rows, since building the wrappers can still add
  // types to the writer.
  Files out{std::string(record_types::header()) + types.finish(), std::string(kHeader), {}};
  // The declared names the wrappers use.
  std::set<std::string> words;
  // Splits the text into the longest runs of letters, digits and underscores: "Promise<Game[]>"
  // gives "Promise" and "Game". Whole words keep a type Game from being imported merely because
  // GameProfile is used.
  for (std::size_t i = 0; i < wrappers.size();) {
    std::size_t j = i;
    while (j < wrappers.size() &&
           (std::isalnum(static_cast<unsigned char>(wrappers[j])) || wrappers[j] == '_'))
      ++j;
    if (j > i) words.insert(wrappers.substr(i, j - i));
    i = j + 1;
  }
  std::string names;
  constexpr std::string_view kDeclaration = "export type ";
  for (std::size_t at = 0; (at = out.records.find(kDeclaration, at)) != std::string::npos;) {
    at += kDeclaration.size();
    // The name runs up to the next space, so this depends on the writer putting one after each
    // declared name.
    const std::string name = out.records.substr(at, out.records.find(' ', at) - at);
    if (words.contains(name)) names += (names.empty() ? "" : ", ") + name;
  }
  if (!names.empty()) out.commands += "import type { " + names + " } from \"./records\";\n";
  out.commands += kPreamble;
  out.commands += wrappers;
  out.clashes = types.clashes();
  return out;
}

}  // namespace app::command_types
