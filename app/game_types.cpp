/*
 * Builds the text of a TypeScript module by appending one object literal per game to a fixed
 * interface and array opening. The property names in the loop must match those in the interface
 * text, since both are plain strings here.
 */
#include "app/game_types.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "games/games.hpp"

namespace app::game_types {

namespace {

// A dumped JSON string is also a valid TypeScript literal, with quotes and backslashes escaped.
// Text that is not valid UTF-8 makes dump throw.
std::string quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

std::string typescript() {
  std::string out =
      "// Written by the build (kestrelink_record_types) from the program's table of games.\n"
      "import type { GameSessionKind } from \"./records\";\n\n"
      "export interface GameRow {\n"
      "  /** The stored name, as sessions and update patches carry it. */\n"
      "  kind: GameSessionKind;\n"
      "  /** The spelling that `create_game_session` accepts. */\n"
      "  slug: string;\n"
      "  /** The game's own name. */\n"
      "  label: string;\n"
      "  /** The display name a new session of the game starts with. */\n"
      "  displayName: string;\n"
      "  /** The title by which the game window tracker finds the game's window, if any. */\n"
      "  windowTitle: string | null;\n"
      "}\n\n"
      "export const GAME_ROWS: readonly GameRow[] = [\n";
  for (const games::GameRow& row : games::kGames) {
    // An empty window title becomes the bare word null, not the literal "null", to fit the type
    // string | null.
    out += "  { kind: " + quoted(row.stored_name) + ", slug: " + quoted(row.key) +
           ", label: " + quoted(row.name) + ", displayName: " + quoted(row.session_name()) +
           ", windowTitle: " + (row.window_title.empty() ? "null" : quoted(row.window_title)) +
           " },\n";
  }
  out += "];\n";
  return out;
}

}  // namespace app::game_types
